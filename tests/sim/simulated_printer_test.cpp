/*
 * Tests the simulated printer by itself, with no channel or node in between: bytes go in through
 * receive() and replies are taken out through send(). The helpers play the host's part, and
 * exchangeTrace() turns a whole exchange into one line of text that tables can compare. The
 * printer gathers input into commands, logs them, queues replies, and holds a written setting back
 * until a power cycle. Faults and delays must be set before the command they are to affect. The
 * tests of late replies sleep on the real clock, so their delays leave some margin.
 */
#include "simulated_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_bytes.h"

namespace iserial {
namespace {

using host_bytes::blockBytes;
using host_bytes::Bytes;
using host_bytes::frameBytes;
using host_bytes::textOf;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;
using Outcome = SimulatedPrinter::Outcome;

// Hands the bytes over in a single write, whether they hold part of a frame, one frame or several;
// the outcome is that of the write as a whole.
SimulatedPrinter::Outcome put(SimulatedPrinter& printer, const Bytes& bytes) {
    return printer.receive(bytes.data(), bytes.size());
}

// Everything the printer has queued, taken in reads of `chunk` bytes.
Bytes takeAll(SimulatedPrinter& printer, std::size_t chunk = 32) {
    // Stops at the first read that gives nothing or does not succeed. A reply still on its way
    // therefore looks the same as no reply, and tests that care ask replyDueIn() as well.
    Bytes all;
    for (;;) {
        Bytes part(chunk);
        const SimulatedPrinter::Sent sent = printer.send(part.data(), part.size());
        if (sent.outcome != Outcome::kOk || sent.bytes == 0) return all;
        // Only the first sent.bytes of the buffer belong to the reply; the rest is fill.
        all.insert(all.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(sent.bytes));
    }
}

std::string name(Outcome outcome) {
    // Has no default label, which lets a compiler warn when an outcome is added and not named
    // here. The text after the switch covers a value outside the enumeration.
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kNoAnswer:
            return "no answer";
        case Outcome::kUnplugged:
            return "unplugged";
    }
    return "?";
}

// Plays one exchange the way the host does (frame, the block if any, then for
// a query an 8-byte and a 32-byte read) and says what each transfer did, up to
// the first that did not succeed.
std::string exchangeTrace(SimulatedPrinter& printer, const Bytes& frame, const Bytes& block = {}) {
    std::string trace = "frame " + name(put(printer, frame));
    if (trace != "frame ok") return trace;
    // A command with a block is a setting write, which gets no reply, so there is nothing to read
    // after it.
    if (!block.empty()) return trace + ", block " + name(put(printer, block));
    for (const auto& [what, size] : {std::pair{"header", 8}, std::pair{"body", 32}}) {
        Bytes buffer(static_cast<std::size_t>(size));
        const SimulatedPrinter::Sent sent = printer.send(buffer.data(), buffer.size());
        trace += std::string(", ") + what + " ";
        if (sent.outcome != Outcome::kOk) return trace + name(sent.outcome);
        // A successful read adds its byte count, which may be 0. "header 0" is thus a read that
        // worked and brought nothing, and differs from "header no answer".
        trace += std::to_string(sent.bytes);
    }
    return trace;
}

// The reply as the printer shapes it: 8-byte header, the text, CR.
void expectReply(const Bytes& reply, const std::string& text) {
    // Fatal because the lines below index into the reply; a reply shorter than the header would
    // put begin() + 8 out of range. The failure ends this helper but not the test that called it.
    ASSERT_EQ(reply.size(), 8 + text.size() + 1) << textOf(reply);
    // Of the header, only the first byte is checked, so these tests do not fix what the other
    // seven hold.
    EXPECT_EQ(reply[0], 0x1B);
    EXPECT_EQ(textOf(Bytes(reply.begin() + 8, reply.end())), text + "\r");
}

TEST(SimulatedPrinter, AnswersEachQueryWithHeaderTextAndCr) {
    struct Case {
        const char* command;
        const char* argument;
        std::function<void(SimulatedPrinter&)> configure;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"STATUS", "", [](auto& p) { p.setStatus("01100"); }, "01100"},
        {"INFO", "FVER", [](auto& p) { p.setFirmwareVersion("1.05"); }, "1.05"},
        {"INFO", "SERIAL_NUMBER", [](auto& p) { p.setSerialNumber("X12345"); }, "X12345"},
        {"MNT_RD", "USB_ISERI_SET", [](auto& p) { p.setUsbSerialEnabled(true); }, "01"},
        {"MNT_RD", "USB_ISERI_SET", [](auto& p) { p.setUsbSerialEnabled(false); }, "00"},
        {"MNT_RD", "QVR_MODE_SETTING", [](auto& p) { p.setModeSetting("QVRMD1xyz"); }, "QVRMD1xyz"},
        {"INFO", "QVR_PRINTER", [](auto& p) { p.setModelCodeReply("0000A"); }, "0000A"},
    };
    // Each case gets a new printer, so the reply must come from the one setter the case calls, and
    // the log must hold exactly one record.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.argument);
        SimulatedPrinter printer;
        c.configure(printer);
        EXPECT_EQ(put(printer, frameBytes(c.command, c.argument)), Outcome::kOk);
        expectReply(takeAll(printer), c.reply);
        ASSERT_EQ(printer.log().size(), 1u);
        EXPECT_EQ(printer.log()[0].command, c.command);
        EXPECT_EQ(printer.log()[0].argument, c.argument);
    }
}

TEST(SimulatedPrinter, SplitHeaderAndBodyReadsTakeTheReplyInOrder) {
    SimulatedPrinter printer;
    printer.setSerialNumber("ABC");
    put(printer, frameBytes("INFO", "SERIAL_NUMBER"));
    Bytes header(8);
    EXPECT_EQ(printer.send(header.data(), 8).bytes, 8u);
    Bytes body(32, 0xEE);
    // "ABC" and its CR follow the header, 12 bytes in all. The first read takes 8, this one the 4
    // that remain, and a further read gets 0 bytes and still no error.
    EXPECT_EQ(printer.send(body.data(), 32).bytes, 4u);
    EXPECT_EQ(textOf(Bytes(body.begin(), body.begin() + 4)), "ABC\r");
    EXPECT_EQ(body[4], 0xEE) << "bytes beyond the reply are not touched";
    EXPECT_EQ(printer.send(body.data(), 32).bytes, 0u);
}

TEST(SimulatedPrinter, UnknownCommandsAreLoggedButNotAnswered) {
    // A known command is unknown when its argument is not one the printer has, as with STATUS NOW.
    // The lower-case fver shows that names are compared with regard to case.
    const std::vector<Bytes> frames = {
        frameBytes("STATUS", "NOW"), frameBytes("INFO", "COLOUR"),  frameBytes("HELLO"),
        frameBytes("INFO", "fver"),  frameBytes("MNT_RD", "OTHER"),
    };
    for (const Bytes& frame : frames) {
        SCOPED_TRACE(textOf(frame));
        SimulatedPrinter printer;
        EXPECT_EQ(put(printer, frame), Outcome::kOk);
        // The write itself succeeds, so a host learns of the refusal only from the missing reply.
        EXPECT_EQ(printer.queuedOutputBytes(), 0u);
        EXPECT_EQ(printer.log().size(), 1u);
    }
}

TEST(SimulatedPrinter, ModelWithoutModelCodesIgnoresTheirQueries) {
    SimulatedPrinter printer;
    // An absent value makes the printer treat the query as one it does not know, which is
    // different from answering with an empty text. Both queries are still logged.
    printer.setModeSetting(std::nullopt);
    printer.setModelCodeReply(std::nullopt);
    put(printer, frameBytes("MNT_RD", "QVR_MODE_SETTING"));
    put(printer, frameBytes("INFO", "QVR_PRINTER"));
    EXPECT_EQ(printer.queuedOutputBytes(), 0u);
    EXPECT_EQ(printer.log().size(), 2u);
}

TEST(SimulatedPrinter, AssemblesFramesWhateverTheWritesLookLike) {
    SimulatedPrinter printer;
    printer.setStatus("00000");
    const Bytes frame = frameBytes("STATUS");

    // One byte at a time.
    for (const unsigned char byte : frame) printer.receive(&byte, 1);
    expectReply(takeAll(printer), "00000");

    // Stray bytes before a frame, including a lone ESC, are dropped.
    Bytes noisy = {'x', 0x1B, 'Q', 0x00};
    // A frame starts with ESC followed by P, so the ESC before Q begins nothing. The four bytes
    // are counted as discarded and the frame behind them is found all the same.
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    put(printer, noisy);
    expectReply(takeAll(printer), "00000");
    EXPECT_EQ(printer.discardedInputBytes(), 4u);

    // Two frames in one write: the second command replaces the first's reply.
    Bytes both = frameBytes("INFO", "FVER");
    const Bytes serial = frameBytes("INFO", "SERIAL_NUMBER");
    both.insert(both.end(), serial.begin(), serial.end());
    printer.setSerialNumber("S1");
    // Both frames, 64 bytes, arrive in one call. The reply to FVER is queued and then dropped when
    // the second command is handled, so just the serial number is left to read.
    put(printer, both);
    expectReply(takeAll(printer), "S1");
    // Two STATUS commands and two INFO commands. The stray bytes made no record, while the command
    // whose reply was dropped did.
    EXPECT_EQ(printer.log().size(), 4u);
}

TEST(SimulatedPrinter, WrittenSettingWaitsForPowerCycle) {
    struct Case {
        bool before;
        std::string payload;
        bool after;
    };
    // Of these payloads, only "01" turns the setting on, with or without its CR; "02", "1" and an
    // empty payload turn it off. The value before differs from the value after in each case, so a
    // write that was ignored would show.
    const std::vector<Case> cases = {
        {false, "01\r", true}, {true, "00\r", false}, {true, "02\r", false},
        {true, "1\r", false},  {false, "01", true},   {true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("payload \"" + c.payload + "\"");
        SimulatedPrinter printer;
        printer.setUsbSerialEnabled(c.before);
        EXPECT_EQ(exchangeTrace(printer, frameBytes("MNT_WT", "USB_ISERI_SET", "00000004"),
                                blockBytes(c.payload)),
                  "frame ok, block ok");
        EXPECT_EQ(printer.queuedOutputBytes(), 0u) << "a setting write is not answered";
        // The new value is visible as pending at once, while usbSerialEnabled() and the reply to
        // the host stay with the old one.
        EXPECT_EQ(printer.pendingUsbSerialEnabled(), c.after);

        // Until the power cycle the old value is read back.
        put(printer, frameBytes("MNT_RD", "USB_ISERI_SET"));
        expectReply(takeAll(printer), c.before ? "01" : "00");
        EXPECT_EQ(printer.usbSerialEnabled(), c.before);

        printer.powerCycle();
        EXPECT_EQ(printer.usbSerialEnabled(), c.after);
        // The power cycle uses the pending value up, so a second one would have nothing to apply.
        EXPECT_FALSE(printer.pendingUsbSerialEnabled().has_value());
        put(printer, frameBytes("MNT_RD", "USB_ISERI_SET"));
        expectReply(takeAll(printer), c.after ? "01" : "00");
    }
}

TEST(SimulatedPrinter, DataBlockFollowsOnlyAFrameThatAnnouncesOne) {
    SimulatedPrinter printer;
    printer.setUsbSerialEnabled(true);
    // No length: the bytes after the frame are no block, and no setting.
    put(printer, frameBytes("MNT_WT", "USB_ISERI_SET"));
    put(printer, blockBytes("00\r"));
    EXPECT_FALSE(printer.pendingUsbSerialEnabled().has_value());
    // The frame is logged as a complete command without data. The 32 bytes behind it are then
    // searched for the start of a frame, hold none, and are discarded.
    EXPECT_TRUE(printer.log()[0].data.empty());
    EXPECT_EQ(printer.discardedInputBytes(), 32u);

    // A block longer than 32 bytes is taken whole before the next frame.
    put(printer, frameBytes("MNT_WT", "OTHER_ITEM", "00000040"));
    // The length field is read as hexadecimal: 40 means 64 bytes, which is two writes of 32. Were
    // the block ended after the first, the second would be discarded and the record would hold 32
    // bytes.
    put(printer, blockBytes("AB"));
    put(printer, blockBytes("CD"));
    put(printer, frameBytes("STATUS"));
    const auto log = printer.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].data.size(), 64u);
    EXPECT_EQ(log[2].command, "STATUS");
    EXPECT_FALSE(printer.pendingUsbSerialEnabled().has_value()) << "another item changes nothing";
}

TEST(SimulatedPrinter, SettingUsbISerialDirectlyDropsAPendingWrite) {
    SimulatedPrinter printer;
    printer.setUsbSerialEnabled(true);
    exchangeTrace(printer, frameBytes("MNT_WT", "USB_ISERI_SET", "00000004"), blockBytes("00\r"));
    // The value is the same as the current one, yet the call matters: it cancels the pending
    // "off", which the power cycle would otherwise put into effect.
    printer.setUsbSerialEnabled(true);
    printer.powerCycle();
    EXPECT_TRUE(printer.usbSerialEnabled());
}

TEST(SimulatedPrinter, CommandRecordText) {
    struct Case {
        CommandRecord record;
        std::string text;
    };
    // The data is printed as hex up to its last byte that is not zero, so a 32-byte block with
    // "01" and CR shows three bytes; a block of zeros still shows one 00, to set it apart from no
    // data. Control bytes, bytes above ASCII and the backslash are escaped in names, so a line
    // cannot be broken or an escape mistaken for plain text.
    const std::vector<Case> cases = {
        {{"MNT_WT", "USB_ISERI_SET", blockBytes("01\r"), false},
         "lp0  MNT_WT  USB_ISERI_SET  data 30 31 0D"},
        {{"STATUS", "", {}, false}, "lp0  STATUS"},
        {{"INFO", "SERIAL_NUMBER", {}, false}, "lp0  INFO  SERIAL_NUMBER"},
        {{"MNT_WT", "USB_ISERI_SET", {}, true}, "lp0  MNT_WT  USB_ISERI_SET  data missing"},
        {{"MNT_WT", "X", blockBytes(""), false}, "lp0  MNT_WT  X  data 00"},
        {{"IN\nFO", "A\\\x01\xFF", {}, false}, "lp0  IN\\x0AFO  A\\x5C\\x01\\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.record.text("lp0"), c.text);
    }
}

TEST(SimulatedPrinter, LogTextOfAReceivedSettingWrite) {
    SimulatedPrinter printer;
    exchangeTrace(printer, frameBytes("MNT_WT", "USB_ISERI_SET", "00000004"), blockBytes("01\r"));
    // Frame and block arrived in two writes but make a single record, with the data joined to the
    // command.
    ASSERT_EQ(printer.log().size(), 1u);
    EXPECT_EQ(printer.log()[0].text("lp0"), "lp0  MNT_WT  USB_ISERI_SET  data 30 31 0D");
    printer.clearLog();
    EXPECT_TRUE(printer.log().empty());
}

TEST(SimulatedPrinter, FaultsShapeTheExchange) {
    const Bytes status = frameBytes("STATUS");
    const Bytes write = frameBytes("MNT_WT", "USB_ISERI_SET", "00000004");
    const Bytes block = blockBytes("00\r");
    struct Case {
        const char* name;
        const char* command;
        // An empty argument lets the fault match the command whatever its argument is: "fail
        // block" strikes USB_ISERI_SET that way. A fault for OTHER leaves the same frame alone.
        const char* argument;
        std::optional<Fault> fault;
        Bytes frame;
        Bytes block;
        std::string trace;
    };
    // Status "00000" is a 6-byte body after the 8-byte header.
    const std::vector<Case> cases = {
        {"no fault", "STATUS", "", std::nullopt, status, {}, "frame ok, header 8, body 6"},
        {"fail frame",
         "STATUS",
         "",
         Fault::fail(Transfer::kFrameWrite),
         status,
         {},
         "frame failed"},
        {"fail header",
         "STATUS",
         "",
         Fault::fail(Transfer::kHeaderRead),
         status,
         {},
         "frame ok, header failed"},
        {"fail body",
         "STATUS",
         "",
         Fault::fail(Transfer::kBodyRead),
         status,
         {},
         "frame ok, header 8, body failed"},
        {"no answer", "STATUS", "", Fault::noAnswer(), status, {}, "frame ok, header no answer"},
        {"short 0", "STATUS", "", Fault::shortReply(0), status, {}, "frame ok, header 0, body 0"},
        {"short 3", "STATUS", "", Fault::shortReply(3), status, {}, "frame ok, header 3, body 0"},
        {"header only",
         "STATUS",
         "",
         Fault::shortReply(8),
         status,
         {},
         "frame ok, header 8, body 0"},
        {"short body",
         "STATUS",
         "",
         Fault::shortReply(10),
         status,
         {},
         "frame ok, header 8, body 2"},
        {"raw 40",
         "STATUS",
         "",
         Fault::raw(Bytes(40, 'Z')),
         status,
         {},
         "frame ok, header 8, body 32"},
        {"raw empty", "STATUS", "", Fault::raw({}), status, {}, "frame ok, header 0, body 0"},
        {"unplug frame",
         "STATUS",
         "",
         Fault::unplug(Transfer::kFrameWrite),
         status,
         {},
         "frame unplugged"},
        {"unplug body",
         "STATUS",
         "",
         Fault::unplug(Transfer::kBodyRead),
         status,
         {},
         "frame ok, header 8, body unplugged"},
        {"fail block", "MNT_WT", "", Fault::fail(Transfer::kDataWrite), write, block,
         "frame ok, block failed"},
        {"unplug block", "MNT_WT", "USB_ISERI_SET", Fault::unplug(Transfer::kDataWrite), write,
         block, "frame ok, block unplugged"},
        {"fail setting frame", "MNT_WT", "", Fault::fail(Transfer::kFrameWrite), write, block,
         "frame failed"},
        // Faults for other commands or arguments leave this one alone.
        {"other command",
         "INFO",
         "",
         Fault::fail(Transfer::kFrameWrite),
         status,
         {},
         "frame ok, header 8, body 6"},
        {"other argument", "MNT_WT", "OTHER", Fault::fail(Transfer::kDataWrite), write, block,
         "frame ok, block ok"},
        {"block fault, no block",
         "STATUS",
         "",
         Fault::fail(Transfer::kDataWrite),
         status,
         {},
         "frame ok, header 8, body 6"},
    };
    // The lengths of short and raw faults count from the start of the reply, header included. A
    // short reply of 3 is used up by the header read, which leaves 0 for the body. One of 10 gives
    // 8 and 2, and 40 raw bytes fill both reads with 8 and 32.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer;
        printer.setStatus("00000");
        // Injected after the status is set and before the frame goes out. Cases without a fault
        // skip this and show the ordinary exchange.
        if (c.fault) printer.injectFault(c.command, c.argument, *c.fault);
        EXPECT_EQ(exchangeTrace(printer, c.frame, c.block), c.trace);
    }
}

TEST(SimulatedPrinter, RawReplyIsSentByteForByte) {
    Bytes raw(8, 0x00);
    // The 32 body bytes run from 0x80 to 0x9F, all outside ASCII. The printer must add neither its
    // own header nor a CR to a raw reply.
    for (int i = 0; i < 32; ++i) raw.push_back(static_cast<unsigned char>(0x80 + i));
    SimulatedPrinter printer;
    printer.injectFault("INFO", "FVER", Fault::raw(raw));
    put(printer, frameBytes("INFO", "FVER"));
    // Reads of 5 bytes take the 40 in eight pieces, which do not line up with the 8-byte header.
    EXPECT_EQ(takeAll(printer, 5), raw);
}

TEST(SimulatedPrinter, FailedTransfersLeaveNoTrace) {
    SimulatedPrinter printer;
    printer.setUsbSerialEnabled(true);
    printer.injectFault("STATUS", "", Fault::fail(Transfer::kFrameWrite));
    printer.injectFault("MNT_WT", "", Fault::fail(Transfer::kDataWrite));
    exchangeTrace(printer, frameBytes("STATUS"));
    exchangeTrace(printer, frameBytes("MNT_WT", "USB_ISERI_SET", "00000004"), blockBytes("00\r"));

    const auto log = printer.log();
    // The two failures differ: a refused frame leaves no record, while a refused block leaves the
    // record of its frame, marked as missing its data. That is why the single entry is the setting
    // write.
    ASSERT_EQ(log.size(), 1u) << "a frame whose write failed was never taken";
    EXPECT_TRUE(log[0].dataMissing);
    EXPECT_FALSE(printer.pendingUsbSerialEnabled().has_value());

    // The printer is not left waiting for a block: the next frame is a frame.
    printer.clearFaults();
    // If the printer still expected the block, it would swallow this 32-byte frame as data and the
    // header read would bring nothing.
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 6");
}

TEST(SimulatedPrinter, FaultsCountDownAndTheFirstMatchingOneApplies) {
    SimulatedPrinter printer;
    // Both faults match the same command. The first has one use and the second two, so four
    // exchanges give one failed header, two replies cut to the header, and then a normal reply.
    printer.injectFault("STATUS", "", Fault::fail(Transfer::kHeaderRead, 1));
    printer.injectFault("STATUS", "", Fault::shortReply(8, 2));
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header failed");
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 0");
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 0");
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 6");
}

TEST(SimulatedPrinter, NeverAnsweredQueryStaysSilentUntilTheNextCommand) {
    SimulatedPrinter printer;
    printer.injectFault("INFO", "FVER", Fault::noAnswer());
    put(printer, frameBytes("INFO", "FVER"));
    Bytes buffer(32);
    // Repeated reads do not wear the silence out; it belongs to the command and is lifted by the
    // next one, which has no fault of its own.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(printer.send(buffer.data(), 32).outcome, Outcome::kNoAnswer);
    }
    EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 6");
}

// A reply on its way arrives when it is due, ahead of the reply to a later
// command; a discard takes only what has arrived.
TEST(SimulatedPrinter, SlowRepliesArriveLateAndInOrder) {
    SimulatedPrinter printer;
    printer.setStatus("00000");
    printer.setSerialNumber("SN1");
    printer.injectFault("STATUS", "", Fault::slowReply(60, 1));
    ASSERT_EQ(put(printer, frameBytes("STATUS")), Outcome::kOk);
    EXPECT_TRUE(takeAll(printer).empty()) << "not arrived yet";
    ASSERT_TRUE(printer.replyDueIn().has_value());
    // An upper bound and not an exact value, because some of the 60 ms may have passed since the
    // write.
    EXPECT_LE(printer.replyDueIn()->count(), 60);

    // The next command does not drop it: it arrives first.
    ASSERT_EQ(put(printer, frameBytes("INFO", "SERIAL_NUMBER")), Outcome::kOk);
    // Neither reply has arrived, so the discard removes nothing. The serial number was given no
    // delay of its own, but it is held behind the late status and must survive as well.
    printer.discardOutput();
    EXPECT_TRUE(printer.replyDueIn().has_value()) << "still on its way";
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // Exactly the size of the status reply, 8 + 5 + 1 = 14 bytes. A larger buffer could take part
    // of the serial number along with it.
    Bytes late(14);
    ASSERT_EQ(printer.send(late.data(), late.size()).bytes, 14u);
    expectReply(late, "00000");
    expectReply(takeAll(printer), "SN1");
    EXPECT_FALSE(printer.replyDueIn().has_value());

    // Arrived and not taken: a discard drops it.
    printer.setReplyLatencyMs(20);
    ASSERT_EQ(put(printer, frameBytes("STATUS")), Outcome::kOk);
    // Twice the latency of 20 ms, so the reply has surely arrived when it is discarded.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    printer.discardOutput();
    EXPECT_TRUE(takeAll(printer).empty());
}

// The copy comes after the reply it repeats and can be taken for the reply
// to the next question, even though that question came before it.
TEST(SimulatedPrinter, RepeatedReplyArrivesAgainLateAndMeetsTheNextQuestion) {
    SimulatedPrinter printer;
    printer.setStatus("00000");
    printer.setSerialNumber("SN1");
    // The reply comes at 100 ms, its copy at 200 ms; the serial number,
    // asked once the reply is taken, comes after the copy.
    printer.setRepeatRepliesAfterMs(100);
    printer.setReplyLatencyMs(100);
    ASSERT_EQ(put(printer, frameBytes("STATUS")), Outcome::kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    // Taken at about 110 ms, after the reply and well before the copy that is due at 200 ms.
    expectReply(takeAll(printer), "00000");
    ASSERT_TRUE(printer.replyDueIn().has_value()) << "the copy is on its way";

    ASSERT_EQ(put(printer, frameBytes("INFO", "SERIAL_NUMBER")), Outcome::kOk);
    // The question was asked at about 110 ms, so its own reply is due at about 210 ms. At about
    // 260 ms both it and the status copy have arrived, while the copy of the serial number is due
    // at about 310 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Bytes first(14);
    ASSERT_EQ(printer.send(first.data(), first.size()).bytes, 14u);
    // The host has asked for the serial number and reads a status first. This is the mix-up that a
    // host must be able to cope with.
    expectReply(first, "00000");
    expectReply(takeAll(printer), "SN1");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // By now the second copy has arrived too. Nothing is due after it, so a copy is not repeated
    // in its turn.
    expectReply(takeAll(printer), "SN1");
    EXPECT_FALSE(printer.replyDueIn().has_value());

    // A power cycle drops copies on their way.
    ASSERT_EQ(put(printer, frameBytes("STATUS")), Outcome::kOk);
    printer.powerCycle();
    EXPECT_FALSE(printer.replyDueIn().has_value());
}

TEST(SimulatedPrinter, UnpluggedPrinterIsGoneUntilReplugOrPowerCycle) {
    // Both ways back are run through the same steps, since either one has to clear the unplugged
    // state.
    for (const bool powerCycle : {false, true}) {
        SCOPED_TRACE(powerCycle ? "power cycle" : "replug");
        SimulatedPrinter printer;
        printer.injectFault("STATUS", "", Fault::unplug(Transfer::kHeaderRead));
        EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header unplugged");
        EXPECT_TRUE(printer.unplugged());
        // While the printer is gone the frame itself is refused, and send() reports the same
        // outcome without a command before it.
        EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame unplugged");
        Bytes buffer(8);
        EXPECT_EQ(printer.send(buffer.data(), 8).outcome, Outcome::kUnplugged);

        if (powerCycle) {
            printer.powerCycle();
        } else {
            printer.replug();
        }
        EXPECT_FALSE(printer.unplugged());
        EXPECT_EQ(exchangeTrace(printer, frameBytes("STATUS")), "frame ok, header 8, body 6")
            << "an unplug fault hits once";
    }
}

TEST(SimulatedPrinter, PowerCycleForgetsAHalfReceivedCommand) {
    SimulatedPrinter printer;
    const Bytes frame = frameBytes("STATUS");
    // Only 20 of the 32 bytes are sent. If they were kept, the first 12 bytes of the next frame
    // would complete the old one, and the rest of it would be out of step.
    printer.receive(frame.data(), 20);
    printer.powerCycle();
    EXPECT_EQ(exchangeTrace(printer, frame), "frame ok, header 8, body 6");
}

TEST(SimulatedPrinter, ObserverSeesEachCommandAndMayCallBack) {
    SimulatedPrinter printer;
    printer.setUsbSerialEnabled(true);
    std::vector<std::string> lines;
    // As a simulation that treats every setting write as followed by a power
    // cycle would do it.
    printer.setCommandObserver([&](const CommandRecord& record) {
        lines.push_back(record.text("lp1"));
        // Calls back into the printer while its receive() is still running, so the printer must be
        // in a state that allows this when it tells the observer.
        if (record.command == "MNT_WT") printer.powerCycle();
    });
    exchangeTrace(printer, frameBytes("STATUS"));
    exchangeTrace(printer, frameBytes("MNT_WT", "USB_ISERI_SET", "00000004"), blockBytes("00\r"));
    // The setting write is reported once, after its block has come, and not when its frame
    // arrives. The node name is put in by the observer, as the record does not hold one.
    EXPECT_EQ(lines, (std::vector<std::string>{"lp1  STATUS",
                                               "lp1  MNT_WT  USB_ISERI_SET  data 30 30 0D"}));
    // The written value was already pending when the observer ran; otherwise the power cycle
    // inside it would have found nothing to apply.
    EXPECT_FALSE(printer.usbSerialEnabled());
}

}  // namespace
}  // namespace iserial
