/*
 * Carries out one query or one setting write on a channel, each inside its own Exchange. wordsOf
 * is the one table of command words, shared by commandText and askPrinter, so the readable text
 * matches what is sent. askPrinter can wrap the exchange in silence checks, and any failing step
 * ends it with an error instead of a text.
 */
#include "printer_commands.h"

#include <algorithm>
#include <array>

#include "command_frame.h"

namespace iserial {
namespace {

struct Words {
    std::string_view command;
    std::string_view argument;
};

Words wordsOf(PrinterQuery query) {
    switch (query) {
        case PrinterQuery::kStatus:
            return {"STATUS", {}};
        case PrinterQuery::kFirmwareVersion:
            return {"INFO", "FVER"};
        case PrinterQuery::kSerialNumber:
            return {"INFO", "SERIAL_NUMBER"};
        case PrinterQuery::kModelCodeMode:
            return {"MNT_RD", "QVR_MODE_SETTING"};
        case PrinterQuery::kModelCode:
            return {"INFO", "QVR_PRINTER"};
        case PrinterQuery::kUsbSerialSetting:
            return {"MNT_RD", "USB_ISERI_SET"};
    }
    // Reached only by a value that is none of the enumerators; it yields empty words.
    return {};
}

constexpr unsigned char kCarriageReturn = 0x0D;

}  // namespace

std::string commandText(PrinterQuery query) {
    const Words words = wordsOf(query);
    std::string text(words.command);
    // The space is added only with an argument, so kStatus gives "STATUS" without a trailing
    // blank.
    if (!words.argument.empty()) (text += ' ') += words.argument;
    return text;
}

Result<std::string> askPrinter(DeviceChannel& channel, PrinterQuery query, QuietLine quiet) {
    const Exchange exchange(channel);
    if (!exchange.opened()) return exchange.opened().error();
    if (quiet.beforeMs > 0) {
        constexpr int kMaxRounds = 8;
        bool silent = false;
        for (int round = 0; round < kMaxRounds && !silent; ++round) {
            // With beforeMs at 100, a printer that talks in the first round and is silent in the
            // second passes after two; one that talks through all eight fails below, before any
            // frame is sent.
            const Result<bool> staysQuiet = channel.staysQuiet(quiet.beforeMs);
            if (!staysQuiet) return staysQuiet.error();
            silent = *staysQuiet;
        }
        if (!silent) return DeviceError::kBadReply;
    }

    const Words words = wordsOf(query);
    const command_frame::Frame frame = command_frame::build(words.command, words.argument);
    if (Result<void> sent = channel.write(frame.data(), frame.size()); !sent) return sent.error();
    std::array<unsigned char, command_frame::kReplyHeaderBytes> header{};
    // Takes the header off the line so that the next read starts at the body.
    if (Result<std::size_t> got = channel.read(header.data(), header.size()); !got) {
        return got.error();
    }
    // Zeroed because the read may deliver fewer than 32 bytes: after a 5-byte reply, byte 5 is
    // still NUL and ends the text there.
    command_frame::Body body{};
    const Result<std::size_t> got = channel.read(body.data(), body.size());
    if (!got) return got.error();
    // A body that fills its 32 bytes without a terminator is a whole reply
    // only if nothing follows it at once; what does follow is the rest of a
    // longer one, and would shift every answer after it by its length.
    constexpr int kRunOnMs = 50;
    const auto terminator = [](unsigned char c) { return c == 0x0D || c == 0x00; };
    // Only a full body without CR or NUL is checked here, so ordinary replies do not pay for the
    // extra wait.
    if (*got == body.size() && std::none_of(body.begin(), body.end(), terminator)) {
        const Result<bool> ended = channel.staysQuiet(kRunOnMs);
        if (!ended) return ended.error();
        if (!*ended) return DeviceError::kReplyTooLong;
    }
    if (quiet.afterMs > 0) {
        const Result<bool> staysQuiet = channel.staysQuiet(quiet.afterMs);
        if (!staysQuiet) return staysQuiet.error();
        if (!*staysQuiet) return DeviceError::kNotOnePrinter;
    }
    return command_frame::replyText(body);
}

SettingWrite writeUsbSerialSetting(DeviceChannel& channel, bool enabled) {
    const Exchange exchange(channel);
    if (!exchange.opened()) return {exchange.opened().error(), false};

    const command_frame::Frame frame = command_frame::build("MNT_WT", "USB_ISERI_SET", "00000004");
    if (Result<void> sent = channel.write(frame.data(), frame.size()); !sent) {
        // False, because the failed write was the frame itself.
        return {sent.error(), false};
    }
    command_frame::DataBlock block{};
    block[0] = '0';
    block[1] = enabled ? '1' : '0';
    block[2] = kCarriageReturn;
    // True even when this write fails: the frame is out by now, and result alone tells how the
    // block fared.
    return {channel.write(block.data(), block.size()), true};
}

}  // namespace iserial
