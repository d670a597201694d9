#include "printer_info_item.h"

#if ISERIAL_MODEL_QM_VT840
void CPrinterInfoItem::SetFirmwareVersion(const QString& version, const QString& modeReply) {
    firmwareVersion = version;
    // A reply shorter than the prefix cannot match it.
    qvrMode = modeReply.left(6).compare(u"QVRMD1", Qt::CaseInsensitive) == 0 ? 1 : 0;
}
#endif
