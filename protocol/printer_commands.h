#pragma once

#include <string>
#include <string_view>

#include "device_channel.h"
#include "result.h"

namespace iserial {

// What the host can ask a printer. Each is one query exchange: the 32-byte
// frame, the 8-byte reply header (never looked at), the 32-byte reply body.
enum class PrinterQuery {
    kStatus,            // STATUS
    kFirmwareVersion,   // INFO FVER
    kSerialNumber,      // INFO SERIAL_NUMBER
    kModelCodeMode,     // MNT_RD QVR_MODE_SETTING
    kModelCode,         // INFO QVR_PRINTER
    kUsbSerialSetting,  // MNT_RD USB_ISERI_SET: "01" on, anything else off
};

// The command and argument words, as a person reads them ("INFO FVER").
std::string commandText(PrinterQuery query);

// How long the printer must be silent around one exchange, on its open of
// the node. Nothing in a reply tells which question it answers: only a
// silent line shows that no other reply is on its way.
struct QuietLine {
    // Before the frame: what the printer sends is dropped until it has been
    // silent this long (a few rounds at most); one that keeps talking gives
    // kBadReply.
    int beforeMs = 0;
    // After the reply: anything the printer sends within this time means
    // the reply taken may not have been this question's (a late copy, a
    // reply to an earlier question), and the exchange fails as
    // kNotOnePrinter.
    int afterMs = 0;
};

// Asks the printer behind `channel`, on one open of its node. The reply
// text is what precedes the first CR or NUL of the body, one char per byte,
// at most 32; a short or empty body is a reply all the same.
Result<std::string> askPrinter(DeviceChannel& channel, PrinterQuery query, QuietLine quiet = {});

// How a setting write ended. Once its frame went out the printer may have
// taken the setting even when the data block then failed, so whoever
// reports a failure must know which side of the frame it fell on.
struct [[nodiscard]] SettingWrite {
    Result<void> result;
    bool frameSent = false;

    explicit operator bool() const { return result.ok(); }
    DeviceError error() const { return result.error(); }
};

// Writes the USB serial-number setting ("01" on, "00" off): the frame, then
// its 32-byte data block, on one open of the node. The printer does not
// answer; it applies the setting at its next power-up.
SettingWrite writeUsbSerialSetting(DeviceChannel& channel, bool enabled);

}  // namespace iserial
