/*
 * Checks the printer record and the list that owns such records. The global new and delete are
 * replaced by counting versions, so the list tests can compare the number of live allocations
 * before and after a removal or the list's destruction. Compile-time checks and conditional tests
 * follow the model the program is built for, because the record's firmware members differ between
 * models.
 */
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "printer_info_list.h"

// Counts the objects made with new that are still alive, so that a test can
// see the list delete its records.
namespace {
// Atomic because the operators below serve the whole test program, whatever thread allocates.
std::atomic<long> liveAllocations{0};
}  // namespace

// A request for zero bytes must still give a non-null pointer, hence malloc(1). The count rises
// only after success, so a failed allocation leaves it unchanged.
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++liveAllocations;
    return p;
}
// Deleting null is legal and matches no allocation, so it returns before the count is lowered.
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --liveAllocations;
    std::free(p);
}
// The compiler may choose this sized form, so it hands over to the one above and each release is
// counted once.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// True if the call compiles for T. This and the two concepts below let a test state that a member
// is absent, which an ordinary call could not do without breaking the build.
template <typename T>
concept HasQvrMode = requires(T record) {
    record.GetQvrMode();
};
template <typename T>
concept HasFirmwareReader = requires(T record) {
    record.GetFirmwareVersion();
};
template <typename T>
concept HasOneTextFirmwareSetter = requires(T record) {
    record.SetFirmwareVersion(QString());
};

#if ISERIAL_MODEL_QM_VT840
// This model's record answers a mode and takes two firmware texts; the other's keeps one text that
// can be read back.
static_assert(HasQvrMode<CPrinterInfoItem> && !HasFirmwareReader<CPrinterInfoItem> &&
              !HasOneTextFirmwareSetter<CPrinterInfoItem>);
#else
static_assert(!HasQvrMode<CPrinterInfoItem> && HasFirmwareReader<CPrinterInfoItem> &&
              HasOneTextFirmwareSetter<CPrinterInfoItem>);
#endif

// The caller owns the new record until it passes it to a list's Add.
CPrinterInfoItem* MakeRecord(const QString& serialNumber) {
    auto* record = new CPrinterInfoItem;
    record->SetSerialNumber(serialNumber);
    return record;
}

// The record is const, so this also requires that the getters can be called on a const object.
TEST(PrinterInfoItem, StartsEmptyAndZero) {
    const CPrinterInfoItem record;
    EXPECT_TRUE(record.GetSerialNumber().isEmpty());
    EXPECT_TRUE(record.GetDevicePath().isEmpty());
    EXPECT_TRUE(record.GetQvrPrinterCode().isEmpty());
    EXPECT_EQ(record.GetStatusCode(), 0);
    EXPECT_EQ(record.GetUpdating(), 0);
    EXPECT_EQ(record.GetAttached(), 0);
    EXPECT_EQ(record.GetISerialEnabled(), 0);
#if ISERIAL_MODEL_QM_VT840
    EXPECT_EQ(record.GetQvrMode(), 0);
#else
    EXPECT_TRUE(record.GetFirmwareVersion().isEmpty());
#endif
}

TEST(PrinterInfoItem, EachFieldKeepsWhatWasSetAndNothingElse) {
    CPrinterInfoItem record;
    record.SetStatusCode(106);
    record.SetSerialNumber(QStringLiteral("A1B2C3"));
    record.SetQvrPrinterCode(QStringLiteral("0"));
    record.SetUpdating(1);
    record.SetAttached(1);
    record.SetDevicePath(QStringLiteral("/dev/usb/lp3"));
    record.SetISerialEnabled(1);
#if ISERIAL_MODEL_QM_VT840
    record.SetFirmwareVersion(QStringLiteral("QM 1.21"), QStringLiteral("QVRMD1"));
#else
    record.SetFirmwareVersion(QStringLiteral("KB 2.00"));
    EXPECT_EQ(record.GetFirmwareVersion(), QStringLiteral("KB 2.00"));
#endif

    EXPECT_EQ(record.GetStatusCode(), 106);
    EXPECT_EQ(record.GetSerialNumber(), QStringLiteral("A1B2C3"));
    EXPECT_EQ(record.GetQvrPrinterCode(), QStringLiteral("0"));
    EXPECT_EQ(record.GetUpdating(), 1);
    EXPECT_EQ(record.GetAttached(), 1);
    EXPECT_EQ(record.GetDevicePath(), QStringLiteral("/dev/usb/lp3"));
    EXPECT_EQ(record.GetISerialEnabled(), 1);

    // Texts are copied in and out: changing the caller's copy leaves the record alone.
    QString serial = record.GetSerialNumber();
    serial[0] = u'Z';
    EXPECT_EQ(record.GetSerialNumber(), QStringLiteral("A1B2C3"));
}

#if ISERIAL_MODEL_QM_VT840
// Only the beginning of the reply counts, so "QVRMD10000" sets the mode, while a leading space or
// a missing "1" does not.
TEST(PrinterInfoItem, QvrModeIsSetOnlyByAModeReplyBeginningWithQvrmd1InAnyCase) {
    const struct {
        const char* reply;
        int qvrMode;
    } cases[] = {
        {"QVRMD1", 1},  {"qvrmd1", 1}, {"qVrMd1-extra", 1}, {"QVRMD10000", 1}, {"QVRMD", 0},
        {"qvrmd", 0},   {"", 0},       {"QVRMD0", 0},       {" QVRMD1", 0},    {"QVRMD2", 0},
        {"XQVRMD1", 0}, {"QVRMDl", 0},
    };
    for (const auto& c : cases) {
        CPrinterInfoItem record;
        // Start from the opposite answer, so that a reply that is ignored shows.
        record.SetFirmwareVersion(QString(), c.qvrMode == 1 ? QString() : QStringLiteral("QVRMD1"));
        record.SetFirmwareVersion(QStringLiteral("QM 1.21"), QString::fromLatin1(c.reply));
        EXPECT_EQ(record.GetQvrMode(), c.qvrMode) << "reply '" << c.reply << "'";
    }
}
#endif

// Valid indices run from 0 to the count less one: with two records, 1 answers a record, and both
// -1 and 2 answer null.
TEST(PrinterInfoList, GetAtAnswersNullWhereThereIsNoRecord) {
    CPrinterInfoList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);

    list.Add(MakeRecord(QStringLiteral("A")));
    list.Add(MakeRecord(QStringLiteral("B")));
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(2), nullptr);
    ASSERT_NE(list.GetAt(1), nullptr);
}

TEST(PrinterInfoList, KeepsInsertionOrderAndRemovesByIndex) {
    CPrinterInfoList list;
    CPrinterInfoItem* a = MakeRecord(QStringLiteral("A"));
    CPrinterInfoItem* b = MakeRecord(QStringLiteral("B"));
    CPrinterInfoItem* c = MakeRecord(QStringLiteral("C"));
    list.Add(a);
    list.Add(b);
    list.Add(c);
    // A null record is ignored, so the count stays at 3.
    list.Add(nullptr);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(0), a);
    EXPECT_EQ(list.GetAt(1), b);
    EXPECT_EQ(list.GetAt(2), c);

    EXPECT_EQ(list.RemoveAt(3), 0);
    EXPECT_EQ(list.RemoveAt(-1), 0);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetAt(0), a);
    EXPECT_EQ(list.GetAt(2), c);

    // The serial is a literal without heap storage, so removing the record must lower the count by
    // exactly one. The pointer a is dangling from then on.
    const long before = liveAllocations;
    EXPECT_EQ(list.RemoveAt(0), 1);
    EXPECT_EQ(before - liveAllocations, 1) << "the removed record is deleted";
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), b);
    EXPECT_EQ(list.GetAt(1), c);
    EXPECT_EQ(list.GetAt(0)->GetSerialNumber(), QStringLiteral("B"));

    // Takes the last record first, so index 0 still names b for the next call.
    EXPECT_EQ(list.RemoveAt(1), 1);
    EXPECT_EQ(list.RemoveAt(0), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.RemoveAt(0), 0);
}

TEST(PrinterInfoList, DestroyingTheListFreesItsRecords) {
    // Taken before the list is made, so that the final comparison covers the list object and its
    // storage as well as the records.
    const long before = liveAllocations;
    auto list = std::make_unique<CPrinterInfoList>();
    for (int i = 0; i < 25; ++i) {
        CPrinterInfoItem* record = MakeRecord(QString::number(i).repeated(40));
        record->SetDevicePath(QStringLiteral("/dev/usb/lp%1").arg(i));
        list->Add(record);
    }
    const int count = list->GetCount();
    // The counts are read into locals before the checks, so that allocations made by the checks
    // themselves cannot disturb them.
    const long withRecords = liveAllocations;
    list.reset();
    const long after = liveAllocations;

    EXPECT_EQ(count, 25);
    // At least 25, not exactly, because the list and its storage are counted along with the
    // records.
    EXPECT_GE(withRecords - before, 25);
    EXPECT_EQ(after, before) << "records (and the list's storage) left alive";
}

}  // namespace
