/*
 * Runs printer commands over a DeviceChannel against a simulated printer and checks results,
 * transferred bytes and the opening and closing of the node. A query writes a 32-byte frame, then
 * reads an 8-byte header and a body of up to 32 bytes; a setting write sends a frame and a 32-byte
 * block and reads nothing. Faults injected into the printer replace a reply or break one chosen
 * transfer, and the platform's transfer record shows how far the exchange got. Printer and
 * platform live for a whole test, so loops clear faults or the record before a round that relies
 * on them.
 */
#include "printer_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "simulated_printer.h"

namespace iserial {
namespace {

using Bytes = std::vector<unsigned char>;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;
using Direction = MemoryPlatform::Direction;

constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kPid = 0x0001;
constexpr char kLp0[] = "/dev/usb/lp0";

Bytes of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "1B 50 4D" -> the bytes.
Bytes hex(const std::string& text) {
    std::istringstream in(text);
    Bytes bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes spaces(std::size_t n) { return Bytes(n, 0x20); }
Bytes zeros(std::size_t n) { return Bytes(n, 0x00); }

const Bytes kEscP = hex("1B 50");
// What the simulated printer puts before its reply texts; the host must not
// care what it holds.
const Bytes kHeader = of("HDR-1234");

// Kept by hand: a new query is not covered by the loops below until it is added here.
constexpr PrinterQuery kQueries[] = {
    PrinterQuery::kStatus,        PrinterQuery::kFirmwareVersion, PrinterQuery::kSerialNumber,
    PrinterQuery::kModelCodeMode, PrinterQuery::kModelCode,       PrinterQuery::kUsbSerialSetting,
};

// Every command, as one call: the queries and the setting write.
struct AnyCommand {
    std::string name;
    // Reply text is dropped and the error kept, so queries and the setting write share one
    // signature.
    std::function<Result<void>(DeviceChannel&)> call;
};

std::vector<AnyCommand> allCommands() {
    std::vector<AnyCommand> all;
    for (const PrinterQuery q : kQueries) {
        // q is captured by value because the function is called after the loop has ended.
        all.push_back({std::string(commandText(q)), [q](DeviceChannel& c) -> Result<void> {
                           Result<std::string> reply = askPrinter(c, q);
                           if (!reply) return reply.error();
                           return {};
                       }});
    }
    all.push_back({"MNT_WT USB_ISERI_SET",
                   [](DeviceChannel& c) { return writeUsbSerialSetting(c, true).result; }});
    return all;
}

class PrinterCommandsTest : public ::testing::Test {
protected:
    // The six replies differ from one another, so an answer to the wrong query cannot pass for the
    // right one.
    void SetUp() override {
        printer_->setStatus("00000");
        printer_->setFirmwareVersion("2.01");
        printer_->setSerialNumber("K7A000123");
        printer_->setUsbSerialEnabled(true);
        printer_->setModeSetting("QVRMD1-2");
        printer_->setModelCodeReply("0000A");
    }

    // Makes a STATUS query receive exactly these bytes, header included. Earlier faults are
    // cleared first, so the previous case's reply is not left in place.
    void RawReply(const Bytes& reply) {
        printer_->clearFaults();
        printer_->injectFault("STATUS", "", Fault::raw(reply));
    }

    MemoryPlatform platform_;
    std::shared_ptr<SimulatedPrinter> printer_ = platform_.addPrinter(kVid, kPid, kLp0);
    std::unique_ptr<DeviceChannel> channel_ = platform_.makeChannel(kLp0);
};

TEST_F(PrinterCommandsTest, EachCommandSendsItsFrameByteForByte) {
    struct Case {
        PrinterQuery query;
        Bytes frame;
        std::string reply;
    };
    // Frames have three columns: the 2 bytes of ESC P, a command word padded with spaces to 6, and
    // an argument padded to 24. FVER, for example, gives 2 + 4 + 2 + 4 + 20 = 32.
    const std::vector<Case> cases = {
        {PrinterQuery::kStatus, cat({hex("1B 50 53 54 41 54 55 53"), spaces(24)}), "00000"},
        {PrinterQuery::kFirmwareVersion,
         cat({kEscP, of("INFO"), spaces(2), of("FVER"), spaces(20)}), "2.01"},
        {PrinterQuery::kSerialNumber,
         cat({kEscP, of("INFO"), spaces(2), of("SERIAL_NUMBER"), spaces(11)}), "K7A000123"},
        {PrinterQuery::kUsbSerialSetting,
         cat({kEscP, of("MNT_RD"), of("USB_ISERI_SET"), spaces(11)}), "01"},
        {PrinterQuery::kModelCode,
         cat({kEscP, of("INFO"), spaces(2), of("QVR_PRINTER"), spaces(13)}), "0000A"},
        {PrinterQuery::kModelCodeMode,
         cat({kEscP, of("MNT_RD"), of("QVR_MODE_SETTING"), spaces(8)}), "QVRMD1-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(commandText(c.query));
        platform_.clearTransfers();
        const Result<std::string> reply = askPrinter(*channel_, c.query);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, c.reply);
        ASSERT_EQ(c.frame.size(), 32u);

        const auto t = platform_.transfers();
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].direction, Direction::kWrite);
        EXPECT_EQ(t[0].bytes, c.frame);
        EXPECT_EQ(t[1].direction, Direction::kRead);
        EXPECT_EQ(t[1].requested, 8u);
        EXPECT_EQ(t[2].direction, Direction::kRead);
        EXPECT_EQ(t[2].requested, 32u);
    }

    // MNT_WT, then USB_ISERI_SET padded to 16 bytes, then the digits 00000004: 2 + 6 + 16 + 8 =
    // 32. The frame is the same for on and off, because the value travels in the block that
    // follows: 01 or 00, a CR and 29 zeros.
    const Bytes setFrame = hex(
        "1B 50 4D 4E 54 5F 57 54 55 53 42 5F 49 53 45 52 49 5F 53 45 54 20 20 20 30 30 30 30 30 "
        "30 30 34");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        platform_.clearTransfers();
        EXPECT_TRUE(writeUsbSerialSetting(*channel_, on));
        const auto t = platform_.transfers();
        ASSERT_EQ(t.size(), 2u) << "nothing is read back";
        EXPECT_EQ(t[0].bytes, setFrame);
        EXPECT_EQ(t[1].direction, Direction::kWrite);
        EXPECT_EQ(t[1].bytes, cat({hex(on ? "30 31 0D" : "30 30 0D"), zeros(29)}));
    }
}

TEST_F(PrinterCommandsTest, ReplyTextIsCutAtTheFirstCrOrNul) {
    // Holds 0x80 to 0x9F, which fills the body without a CR or a NUL, so nothing ends the text
    // early.
    Bytes high;
    for (int i = 0; i < 32; ++i) high.push_back(static_cast<unsigned char>(0x80 + i));
    struct Case {
        const char* name;
        Bytes reply;
        std::string text;
    };
    // A CR is not required: text also ends where the body does, whether after 2 bytes or after 32.
    // An empty text is a valid reply and not an error, as when the body starts with CR or NUL. The
    // header is skipped whatever it holds, so one made of zeros does not cut the text.
    const std::vector<Case> cases = {
        {"CR then zeros", cat({kHeader, of("00000\r"), zeros(26)}), "00000"},
        {"CR, no padding", cat({kHeader, of("01100\r")}), "01100"},
        {"CR first", cat({kHeader, of("\rXYZ\r")}), ""},
        {"text after CR", cat({kHeader, of("AB\rCD\r")}), "AB"},
        {"NUL before CR", cat({kHeader, hex("41 42 00 43 44 0D")}), "AB"},
        {"32 bytes without CR", cat({kHeader, Bytes(32, 'S')}), std::string(32, 'S')},
        {"all zeros", cat({kHeader, zeros(32)}), ""},
        {"bytes above 127", cat({kHeader, hex("80 B5 FF 0D")}), "\x80\xB5\xFF"},
        {"32 bytes above 127", cat({kHeader, high}), std::string(high.begin(), high.end())},
        {"body cut short", cat({kHeader, of("01")}), "01"},
        {"header of zeros", cat({zeros(8), of("0\r")}), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReply(c.reply);
        const Result<std::string> reply = askPrinter(*channel_, PrinterQuery::kStatus);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, c.text);
    }
    // A read that then gets nothing waits out its time, as on a node.
    const std::vector<std::pair<const char*, Bytes>> tooShort = {
        {"header only", kHeader},
        {"part of a header", of("HDR")},
        {"no header, body alone", of("00000\r")},
        {"nothing at all", {}},
    };
    // A header without a body times out, unlike a body that starts with CR, which gives an empty
    // text. The six bytes of 00000 and CR are taken as the start of the 8-byte header, so they do
    // not pass as a reply either.
    for (const auto& [name, bytes] : tooShort) {
        SCOPED_TRACE(name);
        RawReply(bytes);
        const Result<std::string> reply = askPrinter(*channel_, PrinterQuery::kStatus);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), DeviceError::kTimeout);
    }
}

// A reply can hold 32 bytes of text; one that runs on past them leaves its
// end on the line, where the next reply would start. It is too long, not a
// reply cut short: a serial number of 32 characters or more says so.
TEST_F(PrinterCommandsTest, ReplyThatRunsOnPastItsBodyIsTooLong) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    // In the first row the CR is byte 33 after the header, so one byte is left over. The same 32
    // characters with nothing after them are accepted in the test above.
    const std::vector<Case> cases = {
        {"32 bytes, then CR", cat({kHeader, Bytes(32, 'S'), of("\r")})},
        {"40 bytes without CR", cat({kHeader, Bytes(40, 'S')})},
        {"40 bytes, then CR and zeros", cat({kHeader, Bytes(40, 'S'), of("\r"), zeros(8)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReply(c.reply);
        const Result<std::string> reply = askPrinter(*channel_, PrinterQuery::kStatus);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), DeviceError::kReplyTooLong);
    }
    // A serial number of 31 characters and its CR fill the body exactly.
    printer_->clearFaults();
    printer_->setSerialNumber(std::string(31, 'N'));
    EXPECT_EQ(askPrinter(*channel_, PrinterQuery::kSerialNumber).value(), std::string(31, 'N'));
    printer_->setSerialNumber(std::string(32, 'N'));
    const Result<std::string> tooLong = askPrinter(*channel_, PrinterQuery::kSerialNumber);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), DeviceError::kReplyTooLong);
}

TEST_F(PrinterCommandsTest, FailedTransferSaysWhyAndNothingIsTriedAfterIt) {
    struct Case {
        const char* name;
        Fault fault;
        DeviceError error;
        // Transfers attempted: nothing is tried after the first that failed.
        std::size_t transfers;
    };
    // The failed transfer counts too: the frame is the first, the header the second, the body the
    // third. A printer that never answers has taken the frame, so its count is 2.
    const std::vector<Case> cases = {
        {"frame write fails", Fault::fail(Transfer::kFrameWrite), DeviceError::kIo, 1},
        {"header read fails", Fault::fail(Transfer::kHeaderRead), DeviceError::kIo, 2},
        {"body read fails", Fault::fail(Transfer::kBodyRead), DeviceError::kIo, 3},
        {"never answers", Fault::noAnswer(), DeviceError::kTimeout, 2},
        {"unplugged at the frame", Fault::unplug(Transfer::kFrameWrite), DeviceError::kGone, 1},
        {"unplugged before the body", Fault::unplug(Transfer::kBodyRead), DeviceError::kGone, 3},
    };
    for (const PrinterQuery q : kQueries) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(commandText(q)) + ", " + c.name);
            // The printer is shared by 36 rounds, and one may end with it unplugged or with the
            // exchange broken off halfway, so each round resets it first.
            printer_->powerCycle();
            printer_->clearFaults();
            // No argument: the fault hits whatever this command asks for.
            for (const char* word : {"STATUS", "INFO", "MNT_RD"}) {
                printer_->injectFault(word, "", c.fault);
            }
            platform_.clearTransfers();
            const Result<std::string> reply = askPrinter(*channel_, q);
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_EQ(platform_.transfers().size(), c.transfers);
        }
    }
}

TEST_F(PrinterCommandsTest, NodeThatCannotBeOpenedFailsEveryCommandWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(MemoryPlatform&)> make;
        DeviceError error;
    };
    const std::vector<Case> cases = {
        {"gone since discovery", [](MemoryPlatform& p) { p.unplug(kLp0); }, DeviceError::kGone},
        {"permission denied", [](MemoryPlatform& p) { p.setPermissionDenied(kLp0, true); },
         DeviceError::kAccessDenied},
        {"held by another program", [](MemoryPlatform& p) { p.setHeldElsewhere(kLp0, true); },
         DeviceError::kBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A platform of its own per case, so a node made unavailable does not affect the next one.
        MemoryPlatform platform;
        platform.addPrinter(kVid, kPid, kLp0);
        c.make(platform);
        // The channel is made after the node became unavailable and still has to exist: the reason
        // is reported by the commands, not here.
        const auto channel = platform.makeChannel(kLp0);
        for (const AnyCommand& command : allCommands()) {
            SCOPED_TRACE(command.name);
            const Result<void> result = command.call(*channel);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        // Opening comes before the first transfer, so nothing was attempted, and no handle is left
        // behind after the seven commands.
        EXPECT_TRUE(platform.transfers().empty());
        EXPECT_EQ(platform.openHandles(), 0);
    }
}

TEST_F(PrinterCommandsTest, EachExchangeOpensTheNodeOnceAndAlwaysClosesIt) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;
    };
    const std::vector<Case> cases = {
        {"no fault", std::nullopt},
        {"frame write fails", Fault::fail(Transfer::kFrameWrite)},
        {"block write fails", Fault::fail(Transfer::kDataWrite)},
        {"header read fails", Fault::fail(Transfer::kHeaderRead)},
        {"body read fails", Fault::fail(Transfer::kBodyRead)},
        {"never answers", Fault::noAnswer()},
        {"unplugged", Fault::unplug(Transfer::kHeaderRead)},
    };
    for (const AnyCommand& command : allCommands()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.name + ", " + c.name);
            printer_->powerCycle();
            printer_->clearFaults();
            if (c.fault) {
                for (const char* word : {"STATUS", "INFO", "MNT_RD", "MNT_WT"}) {
                    printer_->injectFault(word, "", *c.fault);
                }
            }
            // The counters run on through the test, so differences are taken. The command's result
            // is ignored: some faults do not concern it, as a query writes no block and a setting
            // write reads no reply, and the node must be opened and closed once either way.
            const int opens = platform_.openCount(kLp0);
            const int closes = platform_.closeCount(kLp0);
            (void)command.call(*channel_);
            EXPECT_EQ(platform_.openCount(kLp0) - opens, 1);
            EXPECT_EQ(platform_.closeCount(kLp0) - closes, 1);
            EXPECT_EQ(platform_.openHandles(), 0);
        }
    }
}

TEST_F(PrinterCommandsTest, SettingWhoseBlockFailsIsAFailure) {
    printer_->injectFault("MNT_WT", "USB_ISERI_SET", Fault::fail(Transfer::kDataWrite));
    const SettingWrite written = writeUsbSerialSetting(*channel_, false);
    EXPECT_FALSE(written);
    // Tells a write broken off halfway, where the printer already has the frame, from one whose
    // frame did not go out.
    EXPECT_TRUE(written.frameSent);
    const auto t = platform_.transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].ok);
    EXPECT_FALSE(t[1].ok);
    EXPECT_EQ(t[1].direction, Direction::kWrite);
    ASSERT_EQ(printer_->log().size(), 1u);
    EXPECT_TRUE(printer_->log()[0].dataMissing) << "the printer got a frame and no data";
    // A frame without its data must not leave a new value waiting for the next power cycle.
    EXPECT_FALSE(printer_->pendingUsbSerialEnabled().has_value());
}

TEST_F(PrinterCommandsTest, SettingWhoseFrameFailsSendsNoBlock) {
    printer_->injectFault("MNT_WT", "", Fault::fail(Transfer::kFrameWrite));
    const SettingWrite written = writeUsbSerialSetting(*channel_, false);
    EXPECT_FALSE(written);
    EXPECT_FALSE(written.frameSent);
    ASSERT_EQ(platform_.transfers().size(), 1u);
    EXPECT_FALSE(platform_.transfers()[0].ok);
}

TEST_F(PrinterCommandsTest, WrittenSettingIsReadBackAfterThePowerCycle) {
    ASSERT_TRUE(writeUsbSerialSetting(*channel_, false));
    // The new value takes effect at a power cycle: SetUp enabled the setting, so a read right
    // after the write still gives 01, and a caller cannot confirm the write this way.
    EXPECT_EQ(askPrinter(*channel_, PrinterQuery::kUsbSerialSetting).value(), "01");
    printer_->powerCycle();
    EXPECT_EQ(askPrinter(*channel_, PrinterQuery::kUsbSerialSetting).value(), "00");
}

}  // namespace
}  // namespace iserial
