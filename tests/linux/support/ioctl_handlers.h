// ioctl handlers for testbed device nodes: SG_IO and the read-only flag
// (BLKROGET) on block and optical nodes, USBDEVFS_CONTROL on usbfs nodes.
// Each records the requests it received and answers through a function
// the test gives.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace hvlinuxtest {

// An SG_IO request as the device node received it.
struct SgRequest {
    int interfaceId = 0;
    int direction = 0;  // SG_DXFER_*
    std::vector<uint8_t> cdb;
    uint32_t dataLength = 0;
    uint32_t timeoutMs = 0;
    uint32_t senseCapacity = 0;
    std::vector<uint8_t> dataOut;  // what the caller sent (SG_DXFER_TO_DEV)
};

struct SgReply {
    int error = 0;  // when not 0: the ioctl itself fails with this errno
    uint8_t status = 0;
    uint8_t maskedStatus = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    int resid = 0;
    std::vector<uint8_t> sense;
};

class SgDevice {
public:
    // `data` is the request's data buffer (dataLength bytes, or null): read
    // it for data out, fill it for data in.
    using Responder = std::function<SgReply(const SgRequest&, uint8_t* data)>;

    // `readOnlyAsked`, when given, runs on each BLKROGET with the answer
    // ready, before it goes back.
    explicit SgDevice(Responder responder, std::function<void()> readOnlyAsked = {});
    ~SgDevice();
    SgDevice(const SgDevice&) = delete;
    SgDevice& operator=(const SgDevice&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    std::vector<SgRequest> requests() const;
    void clearRequests();
    // The node's read-only flag as BLKROGET reads it (blockdev --setro);
    // clear at first, absent: BLKROGET fails (ENOTTY).
    void setReadOnly(std::optional<bool> readOnly) { readOnly_ = readOnly ? int{*readOnly} : kUnanswered; }

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    bool handle(UMockdevIoctlClient* client);
    bool answerReadOnly(UMockdevIoctlClient* client);

    Responder responder_;
    std::function<void()> readOnlyAsked_;
    UMockdevIoctlBase* handler_;
    static constexpr int kUnanswered = -1;
    std::atomic<int> readOnly_ = 0;
    mutable std::mutex mutex_;
    std::vector<SgRequest> requests_;
};

struct UsbControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint32_t timeoutMs = 0;
};

class UsbControlDevice {
public:
    // Fills `data` (length bytes); answers the byte count sent, or -errno.
    using Responder = std::function<int(const UsbControlRequest&, uint8_t* data)>;

    explicit UsbControlDevice(Responder responder);
    ~UsbControlDevice();
    UsbControlDevice(const UsbControlDevice&) = delete;
    UsbControlDevice& operator=(const UsbControlDevice&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    std::vector<UsbControlRequest> requests() const;

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    bool handle(UMockdevIoctlClient* client);

    Responder responder_;
    UMockdevIoctlBase* handler_;
    mutable std::mutex mutex_;
    std::vector<UsbControlRequest> requests_;
};

}  // namespace hvlinuxtest
