#pragma once

#include <QString>

#include "model_config.h"

// What the main window knows of one printer: the answers it gave when its row
// was made, the key that ties the row to the printer across scans, and the
// row's status. A plain record: its users decide what goes in.
class CPrinterInfoItem {
public:
    CPrinterInfoItem() = default;

    void SetStatusCode(int code) { statusCode = code; }
    int GetStatusCode() const { return statusCode; }

#if ISERIAL_MODEL_QM_VT840
    // The mode reply decides whether this is a model-code printer: it is one
    // when the reply begins with "QVRMD1" in any letter case.
    void SetFirmwareVersion(const QString& version, const QString& modeReply);
    int GetQvrMode() const { return qvrMode; }
#else
    void SetFirmwareVersion(const QString& version) { firmwareVersion = version; }
    QString GetFirmwareVersion() const { return firmwareVersion; }
#endif

    void SetSerialNumber(const QString& number) { serialNumber = number; }
    QString GetSerialNumber() const { return serialNumber; }

    void SetQvrPrinterCode(const QString& code) { qvrPrinterCode = code; }
    QString GetQvrPrinterCode() const { return qvrPrinterCode; }

    void SetUpdating(int value) { updating = value; }
    int GetUpdating() const { return updating; }

    void SetAttached(int value) { attached = value; }
    int GetAttached() const { return attached; }

    void SetDevicePath(const QString& path) { devicePath = path; }
    QString GetDevicePath() const { return devicePath; }

    void SetISerialEnabled(int value) { iSerialEnabled = value; }
    int GetISerialEnabled() const { return iSerialEnabled; }

private:
    int statusCode = 0;
    QString firmwareVersion;
    QString serialNumber;
#if ISERIAL_MODEL_QM_VT840
    int qvrMode = 0;
#endif
    QString qvrPrinterCode;
    int updating = 0;
    int attached = 0;
    QString devicePath;
    int iSerialEnabled = 0;
};
