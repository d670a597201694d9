#pragma once

#include <memory>
#include <vector>

#include "printer_info_item.h"

// The main window's records, in the order of its rows. The list owns every
// record in it; a record leaves only by being deleted.
class CPrinterInfoList {
public:
    CPrinterInfoList() = default;
    CPrinterInfoList(const CPrinterInfoList&) = delete;
    CPrinterInfoList& operator=(const CPrinterInfoList&) = delete;
    ~CPrinterInfoList();

    // Appends at the tail and takes ownership. A null record is ignored, so
    // that every index below GetCount() yields a record.
    void Add(CPrinterInfoItem* record);
    int GetCount() const;
    // Null for an index without a record; the record stays owned by the list.
    CPrinterInfoItem* GetAt(int index) const;
    // 1 when the record at index was deleted (the later ones move up), 0 when
    // there was none.
    int RemoveAt(int index);

private:
    std::vector<std::unique_ptr<CPrinterInfoItem>> records;
};
