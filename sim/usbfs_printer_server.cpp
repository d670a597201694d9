/*
 * Plays the kernel's side of a usbfs node: it answers the ioctls a client such as libusb makes and
 * carries bulk transfers to and from a SimulatedPrinter. Signals from umockdev lead to
 * State::handle, which locks the state and dispatches. Submitted URBs wait in one list until a
 * reap hands them back; OUT bytes reach the printer at submission unless held, while IN data is
 * fetched only during a reap. The public methods steer the same state under the same mutex. The
 * faked device must be in the testbed before a server is made for it.
 */
#include "usbfs_printer_server.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace iserial {
namespace {

// What Testbed::addUsbfsPrinter describes.
constexpr unsigned int kPrinterInterface = 0;
constexpr unsigned char kEndpointOut = 0x01;
// The top bit of an endpoint address gives the direction, so 0x82 is IN on endpoint 2.
constexpr unsigned char kEndpointIn = 0x82;

// As a current kernel answers: libusb then submits every bulk transfer as
// one URB, whatever its length, and reaps what is left after a disconnect.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
    USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

struct DataUnref {
    void operator()(UMockdevIoctlData* data) const { g_object_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, DataUnref>;

// The client's memory that a pointer at `offset` of `data` points to, copied
// here; what is written to the copy goes back when the ioctl completes.
DataPtr resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    // A null result means the memory could not be reached, and callers answer EFAULT. The error's
    // text is dropped, since a client only ever sees an errno.
    GError* error = nullptr;
    DataPtr resolved(umockdev_ioctl_data_resolve(data, offset, length, &error));
    if (error != nullptr) g_error_free(error);
    return resolved;
}

template <class T>
bool readValue(UMockdevIoctlData* arg, T& value) {
    const DataPtr data = resolve(arg, 0, sizeof(T));
    // A block shorter than T is refused, so that the copy never reads past its end.
    if (!data || static_cast<std::size_t>(data->data_len) < sizeof(T)) return false;
    std::memcpy(&value, data->data, sizeof(T));
    return true;
}

// Takes a positive errno, or 0 for success: EBUSY makes the client's ioctl return -1 with errno
// EBUSY. The TRUE tells umockdev that the request has been dealt with.
gboolean complete(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

}  // namespace

struct UsbfsPrinterServer::State {
    // A submitted URB, kept until the host reaps it.
    struct Urb {
        // Compared for identity only; no reference is held. forget() must remove the entry when
        // the client disconnects, before the address can be reused.
        UMockdevIoctlClient* client = nullptr;
        // Our reference to the client's URB and, below it, its buffer.
        UMockdevIoctlData* data = nullptr;
        bool in = false;
        // An OUT transfer is over when it is submitted; an IN one when the
        // printer has something for it.
        bool finished = false;
        // Set by discard(). The URB stays in the list until a reap returns it with -ENOENT.
        bool cancelled = false;
        // An OUT transfer the printer has not taken yet.
        bool held = false;
        // Zero or a negative errno, kept here and written into the client's URB only when it is
        // reaped.
        int status = 0;
        int actualLength = 0;

        usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
    };

    State(std::shared_ptr<SimulatedPrinter> p, int number)
        : printer(std::move(p)), deviceNumber(number) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Urb has no destructor, because entries are copied into the vector. Whoever drops an entry
    // must release its data: here, in reap() or in forget().
    ~State() {
        for (Urb& urb : pending) g_object_unref(urb.data);
    }

    gboolean handle(UMockdevIoctlClient* client);
    gboolean submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    gboolean reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    gboolean discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Moves what the printer has for a pending IN transfer into it; false
    // while the printer has nothing.
    bool fill(Urb& urb);
    // Hands an OUT transfer's bytes to the printer and finishes it.
    void take(Urb& urb);
    void forget(UMockdevIoctlClient* client);

    // Every signal handler holds the state, so that a late call from the
    // testbed's thread never meets a destroyed server.
    using Ref = std::shared_ptr<State>;
    // Each signal connection owns one heap-allocated shared_ptr, which GLib frees through drop()
    // when the connection goes away. The state therefore lives until the server and the last
    // connection have let go.
    static gpointer hold(const Ref& state) { return new Ref(state); }
    static void drop(gpointer data, GClosure*) { delete static_cast<Ref*>(data); }
    static State& of(gpointer data) { return **static_cast<Ref*>(data); }

    static gboolean onHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        return of(data).handle(client);
    }
    static void onClientNotify(GObject* object, GParamSpec*, gpointer data) {
        auto* client = reinterpret_cast<UMockdevIoctlClient*>(object);
        if (!umockdev_ioctl_client_get_connected(client)) of(data).forget(client);
    }
    static void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        // A client gets its own reference to the state, as its disconnect may be reported after
        // the server has been destroyed.
        g_signal_connect_data(client, "notify::connected", G_CALLBACK(onClientNotify),
                              hold(*static_cast<Ref*>(data)), drop, GConnectFlags{});
    }

    // Guards the changing fields below. handle(), forget() and the public methods take it;
    // submit(), reap(), discard(), fill() and take() expect it to be held already and must not
    // lock it again.
    mutable std::mutex mutex;
    const std::shared_ptr<SimulatedPrinter> printer;
    const int deviceNumber;
    // Never cleared once set, whether by unplug() or by the printer reporting kUnplugged in take()
    // or fill().
    bool gone = false;
    // What a transfer under way ends with once the printer is gone.
    int goneStatus = -ESHUTDOWN;
    UMockdevIoctlClient* claimant = nullptr;
    bool heldElsewhere = false;
    std::vector<unsigned char> earlyOutput;
    int zeroLengthPackets = 0;
    // Called with the mutex held, so it must not call back into the server's own methods, which
    // would lock it again.
    std::function<bool(const unsigned char*, std::size_t)> holdOut;
    // In the order they were submitted.
    std::vector<Urb> pending;
    Counts counts;
};

gboolean UsbfsPrinterServer::State::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const std::lock_guard lock(mutex);
    // Reaping and discarding come before the check for a gone printer, so a client can still
    // collect its pending URBs after an unplug. Otherwise it would get ENODEV while they were
    // still outstanding, against the reap-after-disconnect capability announced.
    switch (request) {
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(client, arg);
        case USBDEVFS_DISCARDURB:
            return discard(client, arg);
        default:
            break;
    }
    if (gone) return complete(client, ENODEV);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const DataPtr data = resolve(arg, 0, sizeof kCapabilities);
            if (!data) return complete(client, EFAULT);
            std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
            return complete(client, 0);
        }
        case USBDEVFS_CONNECTINFO: {
            const DataPtr data = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!data) return complete(client, EFAULT);
            usbdevfs_connectinfo info{};
            info.devnum = static_cast<unsigned int>(deviceNumber);
            std::memcpy(data->data, &info, sizeof info);
            return complete(client, 0);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned int number = 0;
            if (!readValue(arg, number)) return complete(client, EFAULT);
            if (number != kPrinterInterface) return complete(client, ENOENT);
            // A claim repeated by its holder succeeds without being counted again. If A claims
            // twice and B once, claims is 1, refusedClaims is 1 and B gets EBUSY. heldElsewhere
            // matters only while no client here has the claim.
            if ((claimant != nullptr && claimant != client) ||
                (claimant == nullptr && heldElsewhere)) {
                ++counts.refusedClaims;
                return complete(client, EBUSY);
            }
            if (claimant == nullptr) ++counts.claims;
            claimant = client;
            return complete(client, 0);
        }
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned int number = 0;
            if (!readValue(arg, number)) return complete(client, EFAULT);
            if (number != kPrinterInterface || claimant != client) {
                return complete(client, EINVAL);
            }
            claimant = nullptr;
            ++counts.releases;
            return complete(client, 0);
        }
        // No alternate setting or halt state is kept, so these succeed without changing anything.
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            return complete(client, 0);
        case USBDEVFS_SUBMITURB:
            return submit(client, arg);
        default:
            // Control transfers, speed, driver queries: libusb copes without.
            return complete(client, ENOTTY);
    }
}

gboolean UsbfsPrinterServer::State::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Until release() below, each early return frees this copy through DataPtr.
    DataPtr data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!data) return complete(client, EFAULT);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
    if (urb->type != USBDEVFS_URB_TYPE_BULK ||
        (urb->endpoint != kEndpointOut && urb->endpoint != kEndpointIn) || urb->buffer_length < 0) {
        return complete(client, EINVAL);
    }
    if (claimant != nullptr && claimant != client) return complete(client, EBUSY);
    // A zero-length URB has no buffer to copy. Its pointer is still an address in the client's
    // memory and must not be followed here.
    if (urb->buffer_length > 0) {
        // Points urb->buffer at our copy of the client's buffer.
        if (!resolve(data.get(), offsetof(usbdevfs_urb, buffer),
                     static_cast<std::size_t>(urb->buffer_length))) {
            return complete(client, EFAULT);
        }
    }
    Urb entry;
    entry.client = client;
    entry.in = urb->endpoint == kEndpointIn;
    entry.data = data.release();
    if (!entry.in) {
        ++counts.outTransfers;
        const auto length = static_cast<std::size_t>(urb->buffer_length);
        // Without a hold function every OUT transfer is taken at once. A held one is queued
        // unfinished and waits for releaseHeld(), a discard or an unplug.
        entry.held = holdOut && holdOut(static_cast<const unsigned char*>(urb->buffer), length);
        if (!entry.held) take(entry);
    }
    pending.push_back(entry);
    // Submission succeeds even if the printer failed or was unplugged in take(). The client learns
    // of that from the URB's status when it reaps.
    return complete(client, 0);
}

void UsbfsPrinterServer::State::take(Urb& entry) {
    usbdevfs_urb* urb = entry.urb();
    entry.held = false;
    entry.finished = true;
    const auto length = static_cast<std::size_t>(urb->buffer_length);
    // A 64-byte transfer ends with status 0 and length 64 for kOk and kNoAnswer alike, but with
    // -EPROTO and length 0 for kFailed.
    switch (printer->receive(static_cast<const unsigned char*>(urb->buffer), length)) {
        case SimulatedPrinter::Outcome::kOk:
        case SimulatedPrinter::Outcome::kNoAnswer:
            entry.actualLength = urb->buffer_length;
            break;
        case SimulatedPrinter::Outcome::kFailed:
            entry.status = -EPROTO;
            break;
        case SimulatedPrinter::Outcome::kUnplugged:
            // Left unfinished so that reap() ends it with goneStatus; a finished entry would be
            // reported as a success of length 0.
            entry.finished = false;
            gone = true;
            break;
    }
}

bool UsbfsPrinterServer::State::fill(Urb& entry) {
    usbdevfs_urb* urb = entry.urb();
    auto* buffer = static_cast<unsigned char*>(urb->buffer);
    const auto room = static_cast<std::size_t>(urb->buffer_length);
    // Zero-length packets go first, then early output, then the printer's own data. Each packet
    // completes one IN transfer with no bytes, which is why this returns true with length 0.
    if (zeroLengthPackets > 0) {
        --zeroLengthPackets;
        entry.actualLength = 0;
        return true;
    }
    if (!earlyOutput.empty()) {
        // With 100 early bytes and room for 64, one transfer gets 64 and the next gets 36. The
        // second is not topped up from the printer.
        const std::size_t n = std::min(room, earlyOutput.size());
        std::copy_n(earlyOutput.begin(), n, buffer);
        earlyOutput.erase(earlyOutput.begin(),
                          earlyOutput.begin() + static_cast<std::ptrdiff_t>(n));
        entry.actualLength = static_cast<int>(n);
        return true;
    }
    const SimulatedPrinter::Sent sent = printer->send(buffer, room);
    switch (sent.outcome) {
        case SimulatedPrinter::Outcome::kOk:
            entry.actualLength = static_cast<int>(sent.bytes);
            // An empty send leaves the transfer pending instead of completing it with length 0.
            return sent.bytes > 0;
        case SimulatedPrinter::Outcome::kNoAnswer:
            return false;
        case SimulatedPrinter::Outcome::kFailed:
            entry.status = -EPROTO;
            return true;
        case SimulatedPrinter::Outcome::kUnplugged:
            gone = true;
            return false;
    }
    return false;
}

gboolean UsbfsPrinterServer::State::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Returns the client's first URB that is ready, in submission order. An IN transfer still
    // waiting for data is passed over, so a later OUT can be reaped before it.
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        Urb& entry = *it;
        if (entry.client != client) continue;
        bool ready = entry.finished;
        // Checked before fill(), so that a cancelled IN transfer takes no data from the printer.
        if (!ready && entry.cancelled) {
            // A held transfer the host gave up on: the printer never took it.
            entry.held = false;
            entry.status = -ENOENT;
            ready = true;
        }
        if (!ready && !gone && entry.in) ready = fill(entry);
        // Must follow fill(), which may itself discover the unplug. Transfers that finished
        // earlier keep their own result.
        if (!ready && gone) {
            entry.status = goneStatus;
            entry.actualLength = 0;
            ready = true;
        }
        if (!ready) continue;

        const DataPtr slot = resolve(arg, 0, sizeof(void*));
        if (!slot) return complete(client, EFAULT);
        entry.urb()->status = entry.status;
        entry.urb()->actual_length = entry.actualLength;
        // The client finds its own URB's address here, with the status,
        // length and buffer contents written back.
        umockdev_ioctl_data_set_ptr(slot.get(), 0, entry.data);
        g_object_unref(entry.data);
        // The erase invalidates both entry and the iterator, so the function has to return here
        // and hands back one URB per call.
        pending.erase(it);
        return complete(client, 0);
    }
    // Once the printer is gone each pending URB counts as ready, so ENODEV is reached only when
    // this client has none left. EAGAIN means that nothing is ready yet.
    return complete(client, gone ? ENODEV : EAGAIN);
}

gboolean UsbfsPrinterServer::State::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the URB's address itself, not memory to read.
    unsigned long address = 0;
    std::memcpy(&address, arg->data,
                std::min(sizeof address, static_cast<std::size_t>(arg->data_len)));
    for (Urb& entry : pending) {
        // The client is compared too, since two processes can use the same address for different
        // URBs.
        if (entry.client != client || entry.data->client_addr != address) continue;
        // A finished transfer keeps its result, and a second discard of the same URB is not
        // counted again.
        if (!entry.finished && !entry.cancelled) {
            entry.cancelled = true;
            ++counts.discarded;
        }
        return complete(client, 0);
    }
    return complete(client, EINVAL);
}

// Runs when a client's connection ends, outside handle(), and so takes the mutex itself. A claim
// dropped here is not added to counts.releases.
void UsbfsPrinterServer::State::forget(UMockdevIoctlClient* client) {
    const std::lock_guard lock(mutex);
    // Closing the node gives up the claim and the transfers, as in the kernel.
    if (claimant == client) claimant = nullptr;
    std::erase_if(pending, [client](const Urb& entry) {
        if (entry.client != client) return false;
        g_object_unref(entry.data);
        return true;
    });
}

UsbfsPrinterServer::UsbfsPrinterServer(Testbed& testbed, const Testbed::UsbfsPrinter& device,
                                       std::shared_ptr<SimulatedPrinter> printer)
    : testbed_(testbed),
      node_(device.node),
      state_(std::make_shared<State>(std::move(printer), device.deviceNumber)),
      handler_(umockdev_ioctl_base_new()) {
    // Both handlers are connected before the node is attached, so the first client cannot arrive
    // unnoticed.
    g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(State::onHandleIoctl),
                          State::hold(state_), State::drop, GConnectFlags{});
    g_signal_connect_data(handler_, "client-connected", G_CALLBACK(State::onClientConnected),
                          State::hold(state_), State::drop, GConnectFlags{});
    // On refusal the server stays inert, the reason is in the testbed's lastError(), and the
    // destructor skips the detach.
    attached_ = testbed_.attachIoctl(node_, handler_);
}

// Uses the testbed, which must therefore outlive the server.
UsbfsPrinterServer::~UsbfsPrinterServer() {
    if (attached_) testbed_.detachIoctl(node_);
    g_object_unref(handler_);
}

// Only marks the printer as gone: pending transfers get the chosen status when they are next
// reaped. The node itself is removed by Testbed::unplug().
void UsbfsPrinterServer::unplug(UnplugEnding ending) {
    const std::lock_guard lock(state_->mutex);
    state_->gone = true;
    state_->goneStatus = ending == UnplugEnding::kProtocolError ? -EPROTO : -ESHUTDOWN;
}

void UsbfsPrinterServer::queueEarlyOutput(std::vector<unsigned char> bytes) {
    const std::lock_guard lock(state_->mutex);
    // Appended to what is still unread, so several calls read as one stream.
    state_->earlyOutput.insert(state_->earlyOutput.end(), bytes.begin(), bytes.end());
}

void UsbfsPrinterServer::queueZeroLengthPacket() {
    const std::lock_guard lock(state_->mutex);
    ++state_->zeroLengthPackets;
}

void UsbfsPrinterServer::holdOutTransfers(
    std::function<bool(const unsigned char*, std::size_t)> hold) {
    const std::lock_guard lock(state_->mutex);
    // Applies to later submissions only. An empty function ends the holding but does not release
    // transfers already held.
    state_->holdOut = std::move(hold);
}

int UsbfsPrinterServer::releaseHeld() {
    const std::lock_guard lock(state_->mutex);
    int taken = 0;
    for (State::Urb& entry : state_->pending) {
        // Tested anew for each entry because take() may find the printer unplugged. With three
        // held and the second unplugging it, the result is 2 and the third stays held.
        if (!entry.held || entry.cancelled || state_->gone) continue;
        state_->take(entry);
        ++taken;
    }
    return taken;
}

int UsbfsPrinterServer::heldCount() const {
    const std::lock_guard lock(state_->mutex);
    // A cancelled transfer still counts as held until its client reaps it.
    return static_cast<int>(std::count_if(state_->pending.begin(), state_->pending.end(),
                                          [](const State::Urb& e) { return e.held; }));
}

UsbfsPrinterServer::Counts UsbfsPrinterServer::counts() const {
    const std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the numbers belong to one moment.
    return state_->counts;
}

void UsbfsPrinterServer::setHeldElsewhere(bool held) {
    const std::lock_guard lock(state_->mutex);
    // Does not take an existing claim away; it only makes new ones fail with EBUSY.
    state_->heldElsewhere = held;
}

bool UsbfsPrinterServer::claimed() const {
    const std::lock_guard lock(state_->mutex);
    return state_->claimant != nullptr;
}

}  // namespace iserial
