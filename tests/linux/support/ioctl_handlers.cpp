/*
 * Turns ioctls that umockdev forwards from a testbed device node into calls on a test's responder.
 * Each device owns one umockdev ioctl handler. Its handle-ioctl signal reaches a static
 * trampoline, which casts the user pointer back to the object and runs handle(). handle() resolves
 * the caller's structures out of the client's memory, builds a request record, asks the responder,
 * appends the record to a mutex-guarded list, and completes the ioctl with the responder's answer.
 * A request it does not take, or whose memory cannot be resolved, makes handle() return false
 * without completing the ioctl.
 */
#include "tests/linux/support/ioctl_handlers.h"

#include <linux/fs.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace hvlinuxtest {
namespace {

// Lets unique_ptr drop the GObject reference that resolve() hands back, so each resolved buffer is
// released when its Data goes out of scope.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Data = std::unique_ptr<UMockdevIoctlData, ObjectUnref>;

// Maps `length` bytes found through the pointer stored at `offset` in the parent's data; a null
// result makes the callers return false.
Data resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
    return Data(umockdev_ioctl_data_resolve(parent, offset, length, nullptr));
}

}  // namespace

SgDevice::SgDevice(Responder responder, std::function<void()> readOnlyAsked)
    : responder_(std::move(responder)),
      readOnlyAsked_(std::move(readOnlyAsked)),
      handler_(umockdev_ioctl_base_new()) {
    // `this` is passed as the signal's user data, so the object must stay alive while its handler
    // can fire; the destructor drops the handler.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&SgDevice::onIoctl), this);
}

SgDevice::~SgDevice() { g_object_unref(handler_); }

std::vector<SgRequest> SgDevice::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void SgDevice::clearRequests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

gboolean SgDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<SgDevice*>(self)->handle(client);
}

bool SgDevice::answerReadOnly(UMockdevIoctlClient* client) {
    // The flag is read once, before the callback runs, so a setReadOnly called from inside
    // readOnlyAsked_ changes only later answers, not this one.
    const int readOnly = readOnly_;
    if (readOnlyAsked_) readOnlyAsked_();
    // kUnanswered (-1) makes BLKROGET fail with ENOTTY, as it would on a node without that ioctl.
    if (readOnly == kUnanswered) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    const Data flag = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int));
    if (!flag) return false;
    *reinterpret_cast<int*>(flag->data) = readOnly;
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

bool SgDevice::handle(UMockdevIoctlClient* client) {
    if (umockdev_ioctl_client_get_request(client) == BLKROGET) return answerReadOnly(client);
    if (umockdev_ioctl_client_get_request(client) != SG_IO) return false;
    const Data header = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t));
    if (!header) return false;
    auto* hdr = reinterpret_cast<sg_io_hdr_t*>(header->data);

    SgRequest request;
    request.interfaceId = hdr->interface_id;
    request.direction = hdr->dxfer_direction;
    request.dataLength = hdr->dxfer_len;
    request.timeoutMs = hdr->timeout;
    request.senseCapacity = hdr->mx_sb_len;
    // The CDB is copied only when its pointer resolves; otherwise request.cdb stays empty and the
    // request still goes to the responder.
    if (const Data cdb = resolve(header.get(), offsetof(sg_io_hdr_t, cmdp), hdr->cmd_len))
        request.cdb.assign(cdb->data, cdb->data + hdr->cmd_len);
    Data data;
    if (hdr->dxfer_len > 0) data = resolve(header.get(), offsetof(sg_io_hdr_t, dxferp), hdr->dxfer_len);
    // Only SG_DXFER_TO_DEV copies the buffer into the record; for reads the responder fills the
    // resolved buffer itself.
    if (data && hdr->dxfer_direction == SG_DXFER_TO_DEV)
        request.dataOut.assign(data->data, data->data + hdr->dxfer_len);

    // With dxfer_len 0 or an unresolvable data pointer, the responder gets null.
    const SgReply reply = responder_(request, data ? data->data : nullptr);
    {
        // The request is recorded after the responder returns, so requests() called from inside
        // the responder does not yet see it; failed requests are recorded too.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // A nonzero error fails the whole ioctl with that errno and leaves the header's status fields
    // as the caller set them.
    if (reply.error != 0) {
        umockdev_ioctl_client_complete(client, -1, reply.error);
        return true;
    }
    hdr->status = reply.status;
    hdr->masked_status = reply.maskedStatus;
    hdr->host_status = reply.hostStatus;
    hdr->driver_status = reply.driverStatus;
    hdr->resid = reply.resid;
    // sb_len_wr stays 0 unless sense is copied, and the copy is capped at mx_sb_len: 18 sense
    // bytes into a 32-byte buffer writes 18, into an 8-byte buffer writes 8.
    hdr->sb_len_wr = 0;
    if (!reply.sense.empty() && hdr->mx_sb_len > 0) {
        if (const Data sense = resolve(header.get(), offsetof(sg_io_hdr_t, sbp), hdr->mx_sb_len)) {
            const std::size_t n = std::min<std::size_t>(reply.sense.size(), hdr->mx_sb_len);
            std::copy_n(reply.sense.begin(), n, sense->data);
            hdr->sb_len_wr = static_cast<unsigned char>(n);
        }
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

UsbControlDevice::UsbControlDevice(Responder responder)
    : responder_(std::move(responder)), handler_(umockdev_ioctl_base_new()) {
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbControlDevice::onIoctl), this);
}

UsbControlDevice::~UsbControlDevice() { g_object_unref(handler_); }

std::vector<UsbControlRequest> UsbControlDevice::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

gboolean UsbControlDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UsbControlDevice*>(self)->handle(client);
}

bool UsbControlDevice::handle(UMockdevIoctlClient* client) {
    // Only control transfers are taken; other usbfs ioctls return false.
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_CONTROL) return false;
    const Data arg = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ctrltransfer));
    if (!arg) return false;
    auto* transfer = reinterpret_cast<usbdevfs_ctrltransfer*>(arg->data);
    UsbControlRequest request{transfer->bRequestType, transfer->bRequest, transfer->wValue,
                              transfer->wIndex,       transfer->wLength,  transfer->timeout};
    Data data;
    if (transfer->wLength > 0)
        data = resolve(arg.get(), offsetof(usbdevfs_ctrltransfer, data), transfer->wLength);
    const int answer = responder_(request, data ? data->data : nullptr);
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // A negative answer is an errno, so -EPIPE fails the ioctl with EPIPE; zero or more becomes
    // the ioctl's return value, the byte count.
    if (answer < 0)
        umockdev_ioctl_client_complete(client, -1, -answer);
    else
        umockdev_ioctl_client_complete(client, answer, 0);
    return true;
}

}  // namespace hvlinuxtest
