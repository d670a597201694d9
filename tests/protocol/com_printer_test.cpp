/*
 * Tests a host-side printer class against an in-memory platform: the bytes it writes, how it cuts
 * reply text, and what it returns when a step fails. The fixture plugs in one simulated printer
 * and runs discovery first, because commands address printers by their index in the found list.
 * The tests then set printer state or inject faults, call commands, and compare the return value,
 * the out text and the platform's record of transfers, opens and closes. That record is shared by
 * all cases within a test, so loops either clear it or compare differences.
 */
#include "com_printer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "simulated_printer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;
using Direction = MemoryPlatform::Direction;

constexpr char kVid[] = "1209";
constexpr char kPid[] = "0001";
constexpr char kLp0[] = "/dev/usb/lp0";
// Placed in the out text before a call. A failed command must leave it as it is, while a
// successful query must replace it, even when the reply text is empty.
constexpr char kKeep[] = "caller's text";

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "1B 50 4D" -> the bytes.
Bytes Hex(const std::string& text) {
    // Extraction stops at the first token that is not a hex number, without an error, so a typo
    // shortens the result. "41 42 zz" would give two bytes.
    std::istringstream in(text);
    Bytes bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

// Joins the parts in order, so an expected frame can be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parentheses matter: Bytes{n, 0x20} would be a list of two bytes instead of n spaces.
Bytes Spaces(std::size_t n) { return Bytes(n, 0x20); }
Bytes Zeros(std::size_t n) { return Bytes(n, 0x00); }

const Bytes kEscP = Hex("1B 50");
// What the simulated printer puts before its reply texts; the host must not
// care what it holds.
const Bytes kHeader = Of("HDR-1234");

// Every command that returns an out text.
struct QueryCall {
    const char* name;
    std::function<int(CComPrinter&, std::string&, int)> call;
};

const std::vector<QueryCall>& Queries() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<QueryCall> queries = {
        {"GetStatus", [](CComPrinter& p, std::string& out, int i) { return p.GetStatus(out, i); }},
        {"GetInfo FVER",
         [](CComPrinter& p, std::string& out, int i) { return p.GetInfo(out, 1, i); }},
        {"GetInfo SERIAL_NUMBER",
         [](CComPrinter& p, std::string& out, int i) { return p.GetInfo(out, 2, i); }},
        {"GetUsbISerial",
         [](CComPrinter& p, std::string& out, int i) { return p.GetUsbISerial(out, i); }},
        {"GetQvrPrinter",
         [](CComPrinter& p, std::string& out, int i) { return p.GetQvrPrinter(out, i); }},
        {"GetQvrModeSetting",
         [](CComPrinter& p, std::string& out, int i) { return p.GetQvrModeSetting(out, i); }},
    };
    return queries;
}

// Every command, queries with a fresh out text that must survive a failure.
struct AnyCall {
    std::string name;
    std::function<int(CComPrinter&, int)> call;
};

// The query entries keep a reference to out, so the caller's string must outlive the returned
// list. They all write to that same string, which lets a test check it after each command.
std::vector<AnyCall> AllCommands(std::string& out) {
    std::vector<AnyCall> all;
    for (const QueryCall& q : Queries()) {
        // q is copied into the lambda, so the entry does not depend on the loop's reference.
        all.push_back({q.name, [&out, q](CComPrinter& p, int i) { return q.call(p, out, i); }});
    }
    // The one setting in the list ignores out, so checks that out is unchanged hold for it
    // trivially.
    all.push_back({"SetUsbISerial", [](CComPrinter& p, int i) { return p.SetUsbISerial(1, i); }});
    return all;
}

class ComPrinterTest : public ::testing::Test {
protected:
    // Gives each queried value a distinct text, so a reply to the wrong question shows up as a
    // mismatch. Discovery comes last and must succeed, because index 0 is valid only once the list
    // is filled.
    void SetUp() override {
        printer_->SetStatus("00000");
        printer_->SetFirmwareVersion("2.01");
        printer_->SetSerialNumber("K7A000123");
        printer_->SetUsbISerial(true);
        printer_->SetModeSetting("QVRMD1-2");
        printer_->SetModelCodeReply("0000A");
        host_.SetVidPid(kVid, kPid);
        ASSERT_EQ(host_.FindPrinters(), 1);
        ASSERT_EQ(host_.GetDeviceCount(), 1);
    }

    // Makes the next status query receive exactly these bytes, header included. Earlier faults are
    // cleared first so that the previous case's reply cannot be used again. The fault is tied to
    // STATUS, so callers must test it through GetStatus.
    void RawReply(const Bytes& reply) {
        printer_->ClearFaults();
        printer_->InjectFault("STATUS", "", Fault::RawReply(reply));
    }

    // Declared first because the two members below are initialised from it: members are
    // constructed in declaration order and destroyed in reverse. Moving it down would use the
    // platform before it exists.
    MemoryPlatform platform_;
    std::shared_ptr<SimulatedPrinter> printer_ = platform_.AddPrinter(kVid, kPid, kLp0);
    CComPrinter host_{platform_};
};

// Pins the 32-byte frame: 2 bytes of ESC P, a 6-byte command word, a 16-byte argument, then 8
// bytes that are spaces in queries and digits in the setting. Short fields are padded with spaces:
// INFO takes 2, and FVER takes 12 plus the 8 of the last field, hence Spaces(20).
TEST_F(ComPrinterTest, EachCommandSendsItsFrameByteForByte) {
    struct Case {
        std::string name;
        std::function<int(CComPrinter&, std::string&)> call;
        Bytes frame;
        // Queries: the reply text expected. Settings: the data block expected.
        std::string reply;
        // Left empty for queries; the loop below uses that to choose which transfers to expect.
        Bytes block;
    };
    const std::vector<Case> cases = {
        {"GetStatus",
         [](auto& p, auto& out) { return p.GetStatus(out, 0); },
         Cat({Hex("1B 50 53 54 41 54 55 53"), Spaces(24)}),
         "00000",
         {}},
        {"GetInfo FVER",
         [](auto& p, auto& out) { return p.GetInfo(out, 1, 0); },
         Cat({kEscP, Of("INFO"), Spaces(2), Of("FVER"), Spaces(20)}),
         "2.01",
         {}},
        {"GetInfo SERIAL_NUMBER",
         [](auto& p, auto& out) { return p.GetInfo(out, 2, 0); },
         Cat({kEscP, Of("INFO"), Spaces(2), Of("SERIAL_NUMBER"), Spaces(11)}),
         "K7A000123",
         {}},
        {"GetUsbISerial",
         [](auto& p, auto& out) { return p.GetUsbISerial(out, 0); },
         Cat({kEscP, Of("MNT_RD"), Of("USB_ISERI_SET"), Spaces(11)}),
         "01",
         {}},
        {"GetQvrPrinter",
         [](auto& p, auto& out) { return p.GetQvrPrinter(out, 0); },
         Cat({kEscP, Of("INFO"), Spaces(2), Of("QVR_PRINTER"), Spaces(13)}),
         "0000A",
         {}},
        {"GetQvrModeSetting",
         [](auto& p, auto& out) { return p.GetQvrModeSetting(out, 0); },
         Cat({kEscP, Of("MNT_RD"), Of("QVR_MODE_SETTING"), Spaces(8)}),
         "QVRMD1-2",
         {}},
    };
    // ESC P, MNT_WT, USB_ISERI_SET with 3 spaces to fill 16 bytes, then the digits 00000004: 2 + 6
    // + 16 + 8 = 32 bytes. The same frame is expected for every value, since the value travels in
    // the block.
    const Bytes setFrame = Hex(
        "1B 50 4D 4E 54 5F 57 54 55 53 42 5F 49 53 45 52 49 5F 53 45 54 20 20 20 30 30 30 30 30 "
        "30 30 34");
    // "01" and a CR, filled with zeros to 32 bytes: 3 + 29.
    const Bytes blockOn = Cat({Hex("30 31 0D"), Zeros(29)});
    const Bytes blockOff = Cat({Hex("30 30 0D"), Zeros(29)});
    std::vector<Case> all = cases;
    // Only 1 switches the setting on; 2 and -1 are sent as off, so the argument is not treated as
    // a general non-zero truth value.
    for (const auto& [value, block] : std::vector<std::pair<int, Bytes>>{
             {1, blockOn}, {0, blockOff}, {2, blockOff}, {-1, blockOff}}) {
        all.push_back({"SetUsbISerial " + std::to_string(value),
                       [value = value](auto& p, auto&) { return p.SetUsbISerial(value, 0); },
                       setFrame, "", block});
    }

    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        // Without this the indexes below would point at the previous command's transfers.
        platform_.ClearTransfers();
        std::string out = kKeep;
        EXPECT_EQ(c.call(host_, out), 1);
        // Checks the table itself: a miscounted padding is reported here rather than as a
        // confusing byte mismatch.
        ASSERT_EQ(c.frame.size(), 32u);

        const auto& t = platform_.Transfers();
        // A query makes three transfers: the frame, an 8-byte header read and a 32-byte body read.
        // A setting makes two, the frame and the block, and reads nothing back. The assert also
        // guards the indexing that follows.
        ASSERT_EQ(t.size(), c.block.empty() ? 3u : 2u);
        EXPECT_EQ(t[0].direction, Direction::kWrite);
        EXPECT_EQ(t[0].bytes, c.frame);
        if (c.block.empty()) {
            EXPECT_EQ(t[1].direction, Direction::kRead);
            EXPECT_EQ(t[1].requested, 8u);
            EXPECT_EQ(t[2].direction, Direction::kRead);
            EXPECT_EQ(t[2].requested, 32u);
            EXPECT_EQ(out, c.reply);
        } else {
            EXPECT_EQ(t[1].direction, Direction::kWrite);
            EXPECT_EQ(t[1].bytes, c.block);
            EXPECT_EQ(out, kKeep) << "a setting has no out text";
        }
    }
}

// Short or odd replies still count as success: the call returns 1 and the text is whatever stands
// in the body before the first CR or NUL, up to 32 bytes. Only a read that fails makes a query
// fail, which the next test covers.
TEST_F(ComPrinterTest, ReplyTextIsCutAtTheFirstCrOrNul) {
    Bytes high;
    // Fills a whole body with 0x80 to 0x9F, to show that high bytes are neither changed nor taken
    // for an end mark.
    for (int i = 0; i < 32; ++i) high.push_back(static_cast<unsigned char>(0x80 + i));
    struct Case {
        const char* name;
        Bytes reply;
        std::string text;
    };
    // The first 8 bytes go to the header read and the rest to the body. So "00000\r" alone, 6
    // bytes, is used up as header and gives an empty text, while 40 body bytes are cut to the 32
    // requested. The NUL case is written in hex because a string literal passed to Of would end at
    // the NUL.
    const std::vector<Case> cases = {
        {"CR then zeros", Cat({kHeader, Of("00000\r"), Zeros(26)}), "00000"},
        {"CR, no padding", Cat({kHeader, Of("01100\r")}), "01100"},
        {"CR first", Cat({kHeader, Of("\rXYZ\r")}), ""},
        {"text after CR", Cat({kHeader, Of("AB\rCD\r")}), "AB"},
        {"NUL before CR", Cat({kHeader, Hex("41 42 00 43 44 0D")}), "AB"},
        {"32 bytes without CR", Cat({kHeader, Bytes(32, 'S')}), std::string(32, 'S')},
        {"40 bytes without CR", Cat({kHeader, Bytes(40, 'S')}), std::string(32, 'S')},
        {"all zeros", Cat({kHeader, Zeros(32)}), ""},
        {"bytes above 127", Cat({kHeader, Hex("80 B5 FF 0D")}), "\x80\xB5\xFF"},
        {"32 bytes above 127", Cat({kHeader, high}), std::string(high.begin(), high.end())},
        {"body cut short", Cat({kHeader, Of("01")}), "01"},
        {"header only", kHeader, ""},
        {"part of a header", Of("HDR"), ""},
        {"no header, body alone", Of("00000\r"), ""},
        {"nothing at all", {}, ""},
        {"header of zeros", Cat({Zeros(8), Of("0\r")}), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReply(c.reply);
        std::string out = kKeep;
        EXPECT_EQ(host_.GetStatus(out, 0), 1);
        EXPECT_EQ(out, c.text);
    }
}

TEST_F(ComPrinterTest, FailedQueryReturnsZeroAndLeavesTheOutTextAlone) {
    struct Case {
        const char* name;
        Fault fault;
        // Transfers attempted: nothing is tried after the first that failed.
        std::size_t transfers;
    };
    // The counts include the failing transfer. A printer that never answers gives 2: the frame is
    // written, then the header read fails.
    const std::vector<Case> cases = {
        {"frame write fails", Fault::Fail(Transfer::kFrameWrite), 1},
        {"header read fails", Fault::Fail(Transfer::kHeaderRead), 2},
        {"body read fails", Fault::Fail(Transfer::kBodyRead), 3},
        {"never answers", Fault::NoAnswer(), 2},
        {"unplugged at the frame", Fault::Unplug(Transfer::kFrameWrite), 1},
        {"unplugged before the body", Fault::Unplug(Transfer::kBodyRead), 3},
    };
    for (const QueryCall& q : Queries()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(q.name) + ", " + c.name);
            // An unplug case takes the printer away, so it has to be back and free of old faults
            // before the next case. Otherwise the frame would not even be attempted and the
            // transfer count would be 0.
            printer_->PowerCycle();
            printer_->ClearFaults();
            // No argument: the fault hits whatever this command asks for.
            for (const char* word : {"STATUS", "INFO", "MNT_RD"}) {
                printer_->InjectFault(word, "", c.fault);
            }
            platform_.ClearTransfers();
            std::string out = kKeep;
            EXPECT_EQ(q.call(host_, out, 0), 0);
            EXPECT_EQ(out, kKeep);
            EXPECT_EQ(platform_.Transfers().size(), c.transfers);
        }
    }
}

TEST_F(ComPrinterTest, NodeThatCannotBeOpenedFailsEveryCommand) {
    // The order matters: the first pass removes the node, and the second plugs it back in before
    // denying access, so that each pass fails for its own reason.
    for (const bool unplugged : {true, false}) {
        SCOPED_TRACE(unplugged ? "node gone since discovery" : "permission denied");
        if (unplugged) {
            platform_.Unplug(kLp0);
        } else {
            platform_.Replug(kLp0);
            platform_.SetPermissionDenied(kLp0, true);
        }
        std::string out = kKeep;
        for (const AnyCall& command : AllCommands(out)) {
            SCOPED_TRACE(command.name);
            EXPECT_EQ(command.call(host_, 0), 0);
            EXPECT_EQ(out, kKeep);
        }
        // A failed open must end the command before any transfer, and must leave no handle behind.
        EXPECT_TRUE(platform_.Transfers().empty());
        EXPECT_EQ(platform_.OpenHandles(), 0);
    }
}

// Some pairs cannot fail, such as a block write fault on a query or a read fault on the setting.
// The return value is therefore ignored and only the opens and closes are compared.
TEST_F(ComPrinterTest, EachExchangeOpensTheNodeOnceAndAlwaysClosesIt) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"no fault", std::nullopt},
        {"frame write fails", Fault::Fail(Transfer::kFrameWrite)},
        {"block write fails", Fault::Fail(Transfer::kDataWrite)},
        {"header read fails", Fault::Fail(Transfer::kHeaderRead)},
        {"body read fails", Fault::Fail(Transfer::kBodyRead)},
        {"never answers", Fault::NoAnswer()},
        {"unplugged", Fault::Unplug(Transfer::kHeaderRead)},
    };
    std::string out;
    for (const AnyCall& command : AllCommands(out)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.name + ", " + c.name);
            printer_->PowerCycle();
            printer_->ClearFaults();
            if (c.fault) {
                // MNT_WT is included here, unlike in the query test, because the list also holds
                // the setting.
                for (const char* word : {"STATUS", "INFO", "MNT_RD", "MNT_WT"}) {
                    printer_->InjectFault(word, "", *c.fault);
                }
            }
            // The counters keep growing over the whole test, so each case compares the difference
            // from its own start.
            const int opens = platform_.OpenCount(kLp0);
            const int closes = platform_.CloseCount(kLp0);
            command.call(host_, 0);
            EXPECT_EQ(platform_.OpenCount(kLp0) - opens, 1);
            EXPECT_EQ(platform_.CloseCount(kLp0) - closes, 1);
            EXPECT_EQ(platform_.OpenHandles(), 0);
        }
    }
}

// The frame gets through and the block does not. The printer must have logged the command without
// data and must hold no pending value, so the old setting stays in force.
TEST_F(ComPrinterTest, SettingWhoseBlockFailsReturnsZero) {
    printer_->InjectFault("MNT_WT", "USB_ISERI_SET", Fault::Fail(Transfer::kDataWrite));
    EXPECT_EQ(host_.SetUsbISerial(0, 0), 0);
    const auto& t = platform_.Transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].ok);
    EXPECT_FALSE(t[1].ok);
    EXPECT_EQ(t[1].direction, Direction::kWrite);
    ASSERT_EQ(printer_->Log().size(), 1u);
    EXPECT_TRUE(printer_->Log()[0].dataMissing) << "the printer got a frame and no data";
    EXPECT_FALSE(printer_->PendingUsbISerial().has_value());
}

TEST_F(ComPrinterTest, SettingWhoseFrameFailsSendsNoBlock) {
    // The empty argument matches whatever setting is written, as the fault concerns the frame
    // itself.
    printer_->InjectFault("MNT_WT", "", Fault::Fail(Transfer::kFrameWrite));
    EXPECT_EQ(host_.SetUsbISerial(0, 0), 0);
    ASSERT_EQ(platform_.Transfers().size(), 1u);
    EXPECT_FALSE(platform_.Transfers()[0].ok);
}

// A written setting stays pending until the power cycle. SetUp switched it on, so the first read
// still gives "01" although 0 was accepted, and "00" appears only after the restart.
TEST_F(ComPrinterTest, WrittenSettingIsReadBackAfterThePowerCycle) {
    std::string value;
    ASSERT_EQ(host_.SetUsbISerial(0, 0), 1);
    ASSERT_EQ(host_.GetUsbISerial(value, 0), 1);
    EXPECT_EQ(value, "01");
    printer_->PowerCycle();
    ASSERT_EQ(host_.GetUsbISerial(value, 0), 1);
    EXPECT_EQ(value, "00");
}

TEST_F(ComPrinterTest, CommandsAddressThePrinterAtTheIndex) {
    auto second = platform_.AddPrinter(kVid, kPid, "/dev/usb/lp1");
    second->SetSerialNumber("SECOND");
    // The list from SetUp holds one printer, so a new search is needed before index 1 is valid.
    // The result is still 1 with two printers found: it reports success, and GetDeviceCount gives
    // the number.
    ASSERT_EQ(host_.FindPrinters(), 1);
    ASSERT_EQ(host_.GetDeviceCount(), 2);
    std::string serial;
    ASSERT_EQ(host_.GetInfo(serial, 2, 1), 1);
    EXPECT_EQ(serial, "SECOND");
    ASSERT_EQ(host_.GetInfo(serial, 2, 0), 1);
    EXPECT_EQ(serial, "K7A000123");
    ASSERT_EQ(host_.SetUsbISerial(0, 1), 1);
    // An empty optional is not equal to false, so this proves both that a value arrived and that
    // it is off. The next line shows that the first printer received none.
    EXPECT_EQ(second->PendingUsbISerial(), false);
    EXPECT_FALSE(printer_->PendingUsbISerial().has_value());
}

TEST_F(ComPrinterTest, IndexOutsideTheListSendsNothing) {
    // With one printer only 0 is valid, so 1 is the nearest index past the end. INT_MIN and
    // INT_MAX catch bounds checks that overflow.
    for (const int index : {-1, 1, 2, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        std::string out = kKeep;
        for (const AnyCall& command : AllCommands(out)) {
            SCOPED_TRACE(command.name);
            EXPECT_EQ(command.call(host_, index), 0);
            EXPECT_EQ(out, kKeep);
        }
        EXPECT_EQ(host_.GetDevicePathAt(index), "");
    }
    EXPECT_TRUE(platform_.Transfers().empty());
    // Discovery already ran in SetUp, so this also shows that searching does not open the node.
    EXPECT_EQ(platform_.OpenCount(kLp0), 0);
}

TEST_F(ComPrinterTest, GetInfoOfAnotherKindSendsNothing) {
    // 1 and 2 are the kinds used elsewhere in these tests; 0 and 3 lie just outside them. The
    // index is valid, so the kind alone must cause the refusal.
    for (const int kind : {0, 3, -1, -2, 100}) {
        SCOPED_TRACE(kind);
        std::string out = kKeep;
        EXPECT_EQ(host_.GetInfo(out, kind, 0), 0);
        EXPECT_EQ(out, kKeep);
    }
    EXPECT_TRUE(platform_.Transfers().empty());
    EXPECT_EQ(platform_.OpenCount(kLp0), 0);
}

// Uses no fixture, because SetUp would fill the list. One host never searches and the other
// searches for an ID that matches nothing; both must treat index 0 as invalid even though a
// printer is plugged in.
TEST(ComPrinterEmptyList, EveryCommandFailsAndSendsNothing) {
    MemoryPlatform platform;
    platform.AddPrinter(kVid, kPid, kLp0);
    CComPrinter neverSearched(platform);
    CComPrinter foundNone(platform);
    foundNone.SetVidPid("FFFF", "FFFF");
    ASSERT_EQ(foundNone.FindPrinters(), 0);

    // Pointers let the loop use the two hosts themselves rather than copies.
    for (CComPrinter* host : {&neverSearched, &foundNone}) {
        std::string out = kKeep;
        for (const AnyCall& command : AllCommands(out)) {
            SCOPED_TRACE(command.name);
            EXPECT_EQ(command.call(*host, 0), 0);
            EXPECT_EQ(out, kKeep);
        }
        EXPECT_EQ(host->GetDevicePathAt(0), "");
    }
    // Checked once after both hosts, since the platform records the transfers and opens of either
    // one.
    EXPECT_TRUE(platform.Transfers().empty());
    EXPECT_EQ(platform.OpenCount(kLp0), 0);
}

}  // namespace
