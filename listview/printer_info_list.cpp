/*
 * Holds the records in a vector of unique pointers and lends out raw ones by index; lookup and
 * removal both check the index against GetCount() first.
 */
#include "printer_info_list.h"

CPrinterInfoList::~CPrinterInfoList() {
    // Head to tail, as the records were added.
    for (auto& record : records) record.reset();
    records.clear();
}

void CPrinterInfoList::Add(CPrinterInfoItem* record) {
    if (record != nullptr) records.emplace_back(record);
}

int CPrinterInfoList::GetCount() const { return static_cast<int>(records.size()); }

CPrinterInfoItem* CPrinterInfoList::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return records[static_cast<size_t>(index)].get();
}

int CPrinterInfoList::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return 0;
    // Erasing also destroys the record, so a pointer GetAt gave for it dangles.
    records.erase(records.begin() + index);
    return 1;
}
