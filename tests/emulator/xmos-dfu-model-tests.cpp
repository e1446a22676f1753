// SPDX-License-Identifier: GPL-3.0-or-later
// The device model and its descriptors on their own: no USB, no umockdev.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "case-table.h"
#include "device-description.h"
#include "xmos-dfu-model.h"

using namespace emu;

namespace {

using Bytes = std::vector<uint8_t>;

using emu_tests::ByName;
using emu_tests::operator<<;

// Byte i is seed + 7 * i, cut to 8 bits. 7 shares no factor with 256, so values repeat only after
// 256 bytes: packets of 64 that are lost, doubled or swapped change the result. With seed 3, byte
// 0 is 3 and byte 64 is 195 (3 + 448 = 451, less 256).
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

// Widens each character to two bytes, low byte first, as USB strings carry UTF-16LE. This holds
// for ASCII only, since each char becomes one code unit with a high byte of zero: "QU" gives 'Q',
// 0, 'U', 0.
Bytes utf16(const std::string& text)
{
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// One control request as a test sends it: data out is `length` pattern bytes.
struct Request {
    // Bit 7 of this field gives the direction, and the helpers below go by it: set, the request
    // carries no data out and wLength is the most the reply may hold; clear, wLength bytes go out.
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

const uint8_t kOut = 0x21;  // host to device, class, interface
const uint8_t kIn = 0xA1;   // device to host, class, interface

// These helpers address interface 0, which is where the DFU interface stands in the description
// that start() uses by default. A test with a DFU interface elsewhere has to write its request
// with its own wIndex.
Request dnload(uint16_t block, uint16_t length) { return {kOut, DFU_DNLOAD, block, 0, length}; }
Request getStatus() { return {kIn, DFU_GETSTATUS, 0, 0, 6}; }
Request getState() { return {kIn, DFU_GETSTATE, 0, 0, 1}; }
Request upload(uint16_t block, uint16_t length) { return {kIn, DFU_UPLOAD, block, 0, length}; }
Request plain(uint8_t request) { return {kOut, request, 0, 0, 0}; }

// A model behind a device description, with the device in one mode.
class ModelTest : public ::testing::Test {
protected:
    // Gives the test a new model, so state, images, counters and settings made on the old one are
    // gone; set overrides after this call, not before. The default description has a single DFU
    // interface at position 0, and it applies in Mode::Normal too unless the test passes another
    // one.
    void start(Mode m, Bytes flash = {}, DeviceDescription shown = dfuModeDescriptionOf(DeviceDescription{}))
    {
        mode = m;
        description = std::move(shown);
        model = XmosDfuModel(std::move(flash));
        model.enter(mode);
    }
    // Each test begins in DFU mode with empty flash. A test that needs another mode, flash or
    // description calls start() again, which replaces what was set up here.
    void SetUp() override { start(Mode::Dfu); }

    // Hands the request to the model with the fixture's current description and mode. The fixture
    // only returns Reply::after and does not act on it: no re-enumeration happens here, so a test
    // that wants the mode change must call model.enter() itself.
    Reply send(const Request& r, const Bytes& data)
    {
        SetupPacket s;
        s.bmRequestType = r.bmRequestType;
        s.bRequest = r.bRequest;
        s.wValue = r.wValue;
        s.wIndex = r.wIndex;
        s.wLength = r.wLength;
        return model.handle(description, mode, s, data);
    }
    Reply send(const Request& r)
    {
        // Data out is seeded with the request number, so two blocks sent this way with the same
        // length are identical. Tests that compare images pass their own data instead.
        return send(r, (r.bmRequestType & 0x80) ? Bytes{} : pattern(r.wLength, r.bRequest));
    }
    // Sends a request that must be accepted.
    Reply ok(const Request& r, const Bytes& data)
    {
        Reply reply = send(r, data);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a Reply. The test therefore goes on after an unexpected stall, and
        // later checks may fail as a consequence.
        EXPECT_FALSE(reply.stall) << "request 0x" << std::hex << int(r.bRequest) << " stalled";
        return reply;
    }
    Reply ok(const Request& r) { return ok(r, (r.bmRequestType & 0x80) ? Bytes{} : pattern(r.wLength, r.bRequest)); }

    Mode mode = Mode::Dfu;
    DeviceDescription description;
    XmosDfuModel model;
};

// ---------------------------------------------------------------------------
// Download

TEST_F(ModelTest, DownloadBlocksGoThroughSyncToIdleAndZeroLengthKeepsTheImage)
{
    ASSERT_EQ(model.state(), dfuIDLE);
    const Bytes first = pattern(64, 1), second = pattern(64, 2), last = pattern(17, 3);

    // A block with data leaves the model in the sync state, and the GETSTATUS that follows moves
    // it on to dfuDNLOAD_IDLE. The next block is accepted only from there, which is why each
    // DNLOAD in this test is paired with a getStatus().
    ok(dnload(0, 64), first);
    EXPECT_EQ(model.state(), dfuDNLOAD_SYNC);
    // The six bytes are status, poll timeout in three bytes, state and string index. The state is
    // the one reached by this very request: the model was in dfuDNLOAD_SYNC before it and the
    // reply already says dfuDNLOAD_IDLE.
    EXPECT_EQ(ok(getStatus()).dataIn, (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
    ok(dnload(1, 64), second);
    ok(getStatus());
    ok(dnload(2, 17), last);
    ok(getStatus());
    EXPECT_EQ(model.state(), dfuDNLOAD_IDLE);
    EXPECT_FALSE(model.completedImage().has_value()) << "no image before the zero-length request";

    Bytes image = first;
    image.insert(image.end(), second.begin(), second.end());
    image.insert(image.end(), last.begin(), last.end());
    // The image is the plain concatenation of the blocks, 64 + 64 + 17 = 145 bytes, with the short
    // last block not padded.
    EXPECT_EQ(model.pendingImage(), image);

    // The zero-length block ends the transfer: the pending bytes become the completed image and
    // the flash contents, and the pending image is emptied. The model then waits in
    // dfuMANIFEST_SYNC for a GETSTATUS, which takes it back to dfuIDLE.
    ok(dnload(0, 0), {});
    EXPECT_EQ(model.state(), dfuMANIFEST_SYNC);
    ASSERT_TRUE(model.completedImage().has_value());
    EXPECT_EQ(*model.completedImage(), image);
    EXPECT_EQ(model.completedDownloads(), 1);
    EXPECT_TRUE(model.pendingImage().empty());
    EXPECT_EQ(model.flashContents(), image);
    EXPECT_EQ(ok(getStatus()).dataIn[4], dfuIDLE);

    // A second download replaces the first image.
    ok(dnload(0, 64), second);
    ok(getStatus());
    ok(dnload(0, 0), {});
    EXPECT_EQ(*model.completedImage(), second);
    EXPECT_EQ(model.completedDownloads(), 2);
}

TEST_F(ModelTest, ErrorIsClearedOnlyByClrStatusAndDownloadWorksAgain)
{
    ok(dnload(0, 64));
    // The first block left the model in dfuDNLOAD_SYNC, where only a GETSTATUS would have let a
    // second block in.
    ASSERT_TRUE(send(dnload(1, 64)).stall) << "a block before GETSTATUS is out of order";
    EXPECT_EQ(model.state(), dfuERROR);
    // Reading the status reports the error but does not clear it, so the requests that follow
    // still meet dfuERROR.
    EXPECT_EQ(ok(getStatus()).dataIn, (Bytes{errSTALLEDPKT, 0, 0, 0, dfuERROR, 0}));
    EXPECT_TRUE(send(dnload(0, 64)).stall) << "no download in dfuERROR";
    EXPECT_TRUE(send(plain(DFU_ABORT)).stall) << "no abort in dfuERROR";
    EXPECT_EQ(ok(getState()).dataIn, Bytes{dfuERROR});

    ok(plain(DFU_CLRSTATUS));
    EXPECT_EQ(model.state(), dfuIDLE);
    EXPECT_EQ(model.status(), OK);
    // Clearing when there is nothing to clear is itself a refused request and puts the model back
    // into dfuERROR. That is why a second CLRSTATUS is needed before the download below.
    EXPECT_TRUE(send(plain(DFU_CLRSTATUS)).stall) << "CLRSTATUS outside dfuERROR";
    EXPECT_EQ(ok(getState()).dataIn, Bytes{dfuERROR});

    ok(plain(DFU_CLRSTATUS));
    const Bytes block = pattern(64, 9);
    ok(dnload(0, 64), block);
    ok(getStatus());
    ok(dnload(0, 0), {});
    // The image holds the new block alone: the 64 bytes accepted before the error have not leaked
    // into it.
    EXPECT_EQ(*model.completedImage(), block);
}

// ABORT is sent from dfuDNLOAD_IDLE, after the GETSTATUS; directly after the block it would be
// refused, as the AbortInDownloadSync case shows.
TEST_F(ModelTest, AbortDropsThePartialDownload)
{
    ok(dnload(0, 64));
    ok(getStatus());
    ok(plain(DFU_ABORT));
    EXPECT_EQ(model.state(), dfuIDLE);
    EXPECT_TRUE(model.pendingImage().empty());
    // Back in dfuIDLE, a zero-length block has no blocks to close, so it stalls instead of
    // completing an empty image.
    EXPECT_TRUE(send(dnload(0, 0)).stall) << "after ABORT there is no transfer to end";
    EXPECT_FALSE(model.completedImage().has_value());
}

TEST_F(ModelTest, FailNextStatusReportsTheErrorOnceAndStopsTheDownload)
{
    ok(dnload(0, 64));
    // Set between the block and its GETSTATUS, so the error arrives where a real write failure
    // would be reported. The reply carries the code and the model really enters dfuERROR, not just
    // the reply.
    model.failNextStatus(errWRITE);
    EXPECT_EQ(ok(getStatus()).dataIn, (Bytes{errWRITE, 0, 0, 0, dfuERROR, 0}));
    EXPECT_EQ(model.state(), dfuERROR);
    EXPECT_TRUE(send(dnload(1, 64)).stall);
    // The error was for one reply only: the next reply shows the model's own state.
    EXPECT_EQ(ok(getStatus()).dataIn[4], dfuERROR);
    ok(plain(DFU_CLRSTATUS));
    EXPECT_EQ(ok(getStatus()).dataIn, (Bytes{OK, 0, 0, 0, dfuIDLE, 0}));
}

// The first block is numbered 0xFFFF and the second 0. Ordering by number would put b first; the
// image must be a followed by b, 128 bytes in the order they were sent.
TEST_F(ModelTest, BlockNumbersAreNotCheckedAndDataIsKeptInArrivalOrder)
{
    const Bytes a = pattern(64, 40), b = pattern(64, 80);
    ok(dnload(0xFFFF, 64), a);
    ok(getStatus());
    ok(dnload(0, 64), b);
    ok(getStatus());
    ok(dnload(0, 0), {});
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(*model.completedImage(), both);
}

// ---------------------------------------------------------------------------
// Requests refused in a mode or state: each stalls and says so in status and state.

struct RefusedCase {
    const char* name;
    Mode mode;
    // Sent through ok(), so a stall during the setup is reported as such and not mistaken for the
    // refusal under test.
    std::vector<Request> before;  // accepted requests that set the state up
    Request request;
    // In normal mode a refusal leaves the state at appIDLE and shows only in the status; in DFU
    // mode it moves the model to dfuERROR.
    uint8_t stateAfter;
    uint8_t statusAfter;
};

// Takes the parameter through WithParamInterface, since ModelTest already derives from
// ::testing::Test and TestWithParam would bring in that base a second time.
class RefusedRequest : public ModelTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequest, Stalls)
{
    const RefusedCase& c = GetParam();
    // The flash holds 100 bytes so that the upload(0, 64) of DownloadDuringUpload gets a full
    // packet and the upload stays open. With less than 64 bytes the packet would be short, the
    // model would return to dfuIDLE, and the download would be accepted.
    start(c.mode, pattern(100, 0));
    for (const Request& r : c.before)
        ok(r);
    EXPECT_TRUE(send(c.request).stall);
    EXPECT_EQ(model.state(), c.stateAfter);
    EXPECT_EQ(model.status(), c.statusAfter);
    // A refused request never ends a download: a zero-length DNLOAD out of
    // place must not hand a (possibly empty) image to the flash.
    EXPECT_FALSE(model.completedImage().has_value());
    EXPECT_EQ(model.completedDownloads(), 0);
}

// The cases cover requests foreign to the mode, requests out of order for the state, and known
// requests sent in the wrong direction. ZeroLengthDownloadInIdle is the one that expects
// errNOTDONE instead of errSTALLEDPKT. UnknownClassRequest uses 0x07, the first number after the
// DFU requests 0 to 6.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, RefusedRequest,
    ::testing::Values(
        RefusedCase{"DownloadInNormalMode", Mode::Normal, {}, dnload(0, 64), appIDLE, errSTALLEDPKT},
        RefusedCase{"UploadInNormalMode", Mode::Normal, {}, upload(0, 64), appIDLE, errSTALLEDPKT},
        RefusedCase{"AbortInNormalMode", Mode::Normal, {}, plain(DFU_ABORT), appIDLE, errSTALLEDPKT},
        RefusedCase{"DetachInDfuMode", Mode::Dfu, {}, {kOut, DFU_DETACH, 1000, 0, 0}, dfuERROR, errSTALLEDPKT},
        RefusedCase{"ClrStatusInIdle", Mode::Dfu, {}, plain(DFU_CLRSTATUS), dfuERROR, errSTALLEDPKT},
        RefusedCase{"ZeroLengthDownloadInIdle", Mode::Dfu, {}, dnload(0, 0), dfuERROR, errNOTDONE},
        RefusedCase{"DownloadDuringUpload", Mode::Dfu, {upload(0, 64)}, dnload(0, 64), dfuERROR, errSTALLEDPKT},
        RefusedCase{"UploadDuringDownload", Mode::Dfu, {dnload(0, 64), getStatus()}, upload(0, 64), dfuERROR,
                    errSTALLEDPKT},
        RefusedCase{"AbortInDownloadSync", Mode::Dfu, {dnload(0, 64)}, plain(DFU_ABORT), dfuERROR, errSTALLEDPKT},
        RefusedCase{"DownloadAsDeviceToHost", Mode::Dfu, {}, {kIn, DFU_DNLOAD, 0, 0, 64}, dfuERROR, errSTALLEDPKT},
        RefusedCase{"UploadAsHostToDevice", Mode::Dfu, {}, {kOut, DFU_UPLOAD, 0, 0, 64}, dfuERROR, errSTALLEDPKT},
        RefusedCase{"GetStatusAsHostToDevice", Mode::Dfu, {}, {kOut, DFU_GETSTATUS, 0, 0, 6}, dfuERROR,
                    errSTALLEDPKT},
        RefusedCase{"GetStateAsHostToDevice", Mode::Dfu, {}, {kOut, DFU_GETSTATE, 0, 0, 1}, dfuERROR, errSTALLEDPKT},
        RefusedCase{"XmosRequestAsDeviceToHost", Mode::Dfu, {}, {kIn, XMOS_RESET_FROM_DFU, 0, 0, 0}, dfuERROR,
                    errSTALLEDPKT},
        RefusedCase{"UnknownClassRequest", Mode::Dfu, {}, plain(0x07), dfuERROR, errSTALLEDPKT}),
    ByName());

// ---------------------------------------------------------------------------
// Upload: reads flash in packets; a short packet ends it.

struct UploadCase {
    const char* name;
    size_t flashSize;
    uint16_t wLength;
    // Their sum must equal flashSize, and only the last may be below wLength; it may be 0.
    std::vector<size_t> packets;  // sizes of the replies until the short one
};

class UploadRead : public ModelTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadRead, ReadsFlashAndEndsOnAShortPacket)
{
    const UploadCase& c = GetParam();
    const Bytes flash = pattern(c.flashSize, 5);
    start(Mode::Dfu, flash);
    for (int round = 0; round < 2; ++round) {  // a finished upload starts again at the beginning
        Bytes read;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Reply r = ok(upload(static_cast<uint16_t>(i), c.wLength));
            // An ASSERT, as a packet of the wrong size would shift everything read after it and
            // bury the cause under further failures.
            ASSERT_EQ(r.dataIn.size(), c.packets[i]) << "packet " << i;
            read.insert(read.end(), r.dataIn.begin(), r.dataIn.end());
            const bool last = i + 1 == c.packets.size();
            // Only the short packet closes the upload. After a full one the model stays in
            // dfuUPLOAD_IDLE, even when that packet took the last byte of flash.
            EXPECT_EQ(model.state(), last ? dfuIDLE : dfuUPLOAD_IDLE) << "packet " << i;
        }
        EXPECT_EQ(read, flash);
    }
}

// 150 bytes in packets of 64 leave 22, which is short and ends the read. 128 bytes fill two
// packets exactly, so the host can learn of the end only from a third, empty one. Empty flash
// answers with one empty packet, not with a stall.
INSTANTIATE_TEST_SUITE_P(ModelTest, UploadRead,
                         ::testing::Values(UploadCase{"ShortLastPacket", 150, 64, {64, 64, 22}},
                                           UploadCase{"ExactMultipleEndsWithEmptyPacket", 128, 64, {64, 64, 0}},
                                           UploadCase{"OnePacket", 10, 64, {10}},
                                           UploadCase{"EmptyFlash", 0, 64, {0}}),
                         ByName());

TEST_F(ModelTest, AbortedUploadStartsAgainAtTheBeginning)
{
    const Bytes flash = pattern(200, 3);
    start(Mode::Dfu, flash);
    ok(upload(0, 64));
    ok(plain(DFU_ABORT));
    EXPECT_EQ(model.state(), dfuIDLE);
    // Seed 3 makes flash byte 0 equal 3 and byte 64 equal 195, so a model that carried on from
    // where the aborted upload stopped would fail here at the first byte.
    EXPECT_EQ(ok(upload(0, 64)).dataIn, Bytes(flash.begin(), flash.begin() + 64));
}

// ---------------------------------------------------------------------------
// GETSTATUS reply layout and its overrides.

struct StatusCase {
    const char* name;
    // Status and state are optional, and an unset one leaves the model's own value in the reply.
    StatusReply overrides;
    uint16_t wLength;
    Bytes reply;
};

class StatusLayout : public ModelTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLayout, RepliesInDfuOrder)
{
    const StatusCase& c = GetParam();
    // Set in the test body because SetUp() has already put a new model in place; a start() after
    // this line would discard the overrides.
    model.statusReply = c.overrides;
    EXPECT_EQ(ok({kIn, DFU_GETSTATUS, 0, 0, c.wLength}).dataIn, c.reply);
    EXPECT_EQ(model.state(), dfuIDLE) << "overrides change the reply, not the state";
    EXPECT_EQ(model.status(), OK);
}

// An empty status or state means "the model's own", whereas the timeout and the string index are
// plain numbers that go into the reply as given, the timeout cut to 24 bits.
StatusReply overrides(std::optional<uint8_t> status, uint32_t poll, std::optional<uint8_t> state, uint8_t string)
{
    StatusReply s;
    s.status = status;
    s.pollTimeout = poll;
    s.state = state;
    s.stringIndex = string;
    return s;
}

// The timeout travels low byte first: 5000 is 0x1388 and becomes 0x88, 0x13, 0x00. 0x01ABCDEF does
// not fit three bytes, so its top byte 0x01 is dropped and 0xEF, 0xCD, 0xAB remain.
// PollTimeout5000 spells status and state as numbers, which also pins OK to 0 and dfuIDLE to 2.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, StatusLayout,
    ::testing::Values(
        StatusCase{"ModelState", {}, 6, {OK, 0, 0, 0, dfuIDLE, 0}},
        StatusCase{"PollTimeout5000", overrides({}, 5000, {}, 0), 6, {0x00, 0x88, 0x13, 0x00, 0x02, 0x00}},
        StatusCase{"PollTimeoutUsesAll24Bits", overrides({}, 0x123456, {}, 0), 6, {OK, 0x56, 0x34, 0x12, dfuIDLE, 0}},
        StatusCase{"PollTimeoutAbove24BitsIsCut", overrides({}, 0x01ABCDEF, {}, 0), 6,
                   {OK, 0xEF, 0xCD, 0xAB, dfuIDLE, 0}},
        StatusCase{"EveryFieldOverridden", overrides(errVERIFY, 1, dfuMANIFEST, 4), 6,
                   {errVERIFY, 0x01, 0x00, 0x00, dfuMANIFEST, 4}},
        StatusCase{"ShortRequestGetsTheFirstBytes", overrides({}, 5000, {}, 0), 3, {0x00, 0x88, 0x13}}),
    ByName());

// ---------------------------------------------------------------------------
// Normal mode: DETACH and the XMOS requests.

TEST_F(ModelTest, DetachInNormalModeWaitsForABusReset)
{
    // The default description has its DFU interface at position 2, hence the 2 as wIndex in the
    // requests below in place of the helpers, which address interface 0.
    start(Mode::Normal, {}, DeviceDescription{});
    EXPECT_EQ(model.busReset(), AfterReply::Stay) << "a bus reset without DETACH changes nothing";
    EXPECT_EQ(ok({kIn, DFU_GETSTATE, 0, 2, 1}).dataIn, Bytes{appIDLE});
    // DETACH alone changes only the state; the device stays on the bus. It is the bus reset after
    // it that makes the device leave for DFU mode.
    const Reply r = ok({kOut, DFU_DETACH, 1000, 2, 0});
    EXPECT_EQ(r.after, AfterReply::Stay);
    EXPECT_EQ(model.state(), appDETACH);
    EXPECT_EQ(model.busReset(), AfterReply::LeaveForDfu);
    // busReset() only says what should happen. Entering the new mode is the caller's step, and the
    // model is in dfuIDLE once it is done.
    model.enter(Mode::Dfu);
    EXPECT_EQ(model.state(), dfuIDLE);
}

struct XmosCase {
    uint8_t request;
    Mode mode;
    AfterReply after;
};

// Lets GoogleTest describe a failing parameter in words. The type has no name field, so the suite
// also builds its test names itself instead of using ByName().
void PrintTo(const XmosCase& c, std::ostream* os)
{
    *os << "request 0x" << std::hex << int(c.request) << (c.mode == Mode::Dfu ? " in DFU mode" : " in normal mode");
}

class XmosRequestTest : public ModelTest, public ::testing::WithParamInterface<XmosCase> {};

TEST_P(XmosRequestTest, AnswersWithoutDataAndThenActs)
{
    const XmosCase& c = GetParam();
    if (c.mode == Mode::Normal)
        start(Mode::Normal, {}, DeviceDescription{});  // DFU interface at position 2
    // The position is optional and is read here without a check, so both descriptions used must
    // have a DFU interface: 2 in the normal description, 0 in the DFU-mode one.
    const uint16_t dfuInterface = static_cast<uint16_t>(*description.dfuInterfacePosition());
    const Reply r = ok({kOut, c.request, 0, dfuInterface, 0});
    EXPECT_TRUE(r.dataIn.empty());
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(model.status(), OK);
}

// XMOS_RESET_DEVICE comes back in the mode it was sent in, while the two switch requests name
// their target whatever the current mode. XMOS_REVERT_FACTORY is accepted but keeps the device on
// the bus. The XMOS_RESET_INTO_DFU case in DFU mode relies on the model's default for
// switchInDfuMode.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, XmosRequestTest,
    ::testing::Values(XmosCase{XMOS_RESET_DEVICE, Mode::Normal, AfterReply::LeaveForNormal},
                      XmosCase{XMOS_RESET_DEVICE, Mode::Dfu, AfterReply::LeaveForDfu},
                      XmosCase{XMOS_REVERT_FACTORY, Mode::Normal, AfterReply::Stay},
                      XmosCase{XMOS_REVERT_FACTORY, Mode::Dfu, AfterReply::Stay},
                      XmosCase{XMOS_RESET_INTO_DFU, Mode::Normal, AfterReply::LeaveForDfu},
                      XmosCase{XMOS_RESET_INTO_DFU, Mode::Dfu, AfterReply::LeaveForDfu},
                      XmosCase{XMOS_RESET_FROM_DFU, Mode::Normal, AfterReply::LeaveForNormal},
                      XmosCase{XMOS_RESET_FROM_DFU, Mode::Dfu, AfterReply::LeaveForNormal}),
    [](const ::testing::TestParamInfo<XmosCase>& p) {
        // The longest result, such as "RequestF0InNormalMode", has 21 characters, so 32 bytes are
        // enough. Request and mode together make each name unique, which GoogleTest requires
        // within a suite.
        char name[32];
        std::snprintf(name, sizeof name, "Request%02X%s", p.param.request,
                      p.param.mode == Mode::Dfu ? "InDfuMode" : "InNormalMode");
        return std::string(name);
    });

// What a device in DFU mode does with the switch request it does not know,
// and whether a download can begin afterwards without clearing first.
struct SwitchInDfuCase {
    const char* name;
    SwitchInDfuMode how;
    bool stalls;
    AfterReply after;
    uint8_t stateAfter;
};

void PrintTo(const SwitchInDfuCase& c, std::ostream* os) { *os << c.name; }

class SwitchRequestInDfuMode : public ModelTest, public ::testing::WithParamInterface<SwitchInDfuCase> {};

TEST_P(SwitchRequestInDfuMode, ActsAsConfiguredAndOnlyAStallLeavesDfuError)
{
    const SwitchInDfuCase& c = GetParam();
    // Changes the model that SetUp() left in DFU mode; a start() after this would restore the
    // default behaviour.
    model.switchInDfuMode = c.how;
    const Reply r = send(plain(XMOS_RESET_INTO_DFU));
    EXPECT_EQ(r.stall, c.stalls);
    EXPECT_EQ(r.after, c.after);
    EXPECT_EQ(model.state(), c.stateAfter);
    // From dfuERROR a download is refused until DFU_CLRSTATUS.
    EXPECT_EQ(send(dnload(0, 64)).stall, c.stateAfter == dfuERROR);
}

// Reenumerate and Ignore both accept the request and leave the state at dfuIDLE, so they differ
// only in whether the device leaves the bus. Stall is the one that blocks the following download.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, SwitchRequestInDfuMode,
    ::testing::Values(
        SwitchInDfuCase{"reenumerate", SwitchInDfuMode::Reenumerate, false, AfterReply::LeaveForDfu, dfuIDLE},
        SwitchInDfuCase{"stall", SwitchInDfuMode::Stall, true, AfterReply::Stay, dfuERROR},
        SwitchInDfuCase{"ignore", SwitchInDfuMode::Ignore, false, AfterReply::Stay, dfuIDLE}),
    ByName());

// ---------------------------------------------------------------------------
// Routing: class requests reach the DFU interface only.

struct RoutingCase {
    const char* name;
    std::vector<InterfaceDescription> interfaces;
    uint8_t bmRequestType;
    uint16_t wIndex;
    bool accepted;
};

class ClassRequestRouting : public ModelTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(ClassRequestRouting, OnlyTheDfuInterfaceAnswers)
{
    const RoutingCase& c = GetParam();
    // Normal mode, so an accepted GETSTATE answers appIDLE. The requests that are not accepted
    // must stall without touching the status, unlike a refused request that did reach the DFU
    // interface, which sets errSTALLEDPKT.
    DeviceDescription s;
    s.interfaces = c.interfaces;
    start(Mode::Normal, {}, s);
    const Reply r = send({c.bmRequestType, DFU_GETSTATE, 0, c.wIndex, 1});
    EXPECT_EQ(!r.stall, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(r.dataIn, Bytes{appIDLE});
    }
    EXPECT_EQ(model.status(), OK) << "a request for another interface leaves the DFU status alone";
}

const std::vector<InterfaceDescription> kAudioWithDfu{audioControlInterface(), audioStreamingInterface(),
                                               dfuRuntimeInterface()};

// Only the low byte of wIndex selects the interface: 0x0102 reaches interface 2. 0xA0 is a class
// request to the device and 0xC1 a vendor request to an interface, so both miss although wIndex is
// right. With two DFU interfaces the last one answers, the same choice dfuInterfacePosition()
// makes.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, ClassRequestRouting,
    ::testing::Values(
        RoutingCase{"DfuInterface", kAudioWithDfu, kIn, 2, true},
        RoutingCase{"HighByteOfIndexIgnored", kAudioWithDfu, kIn, 0x0102, true},
        RoutingCase{"AudioControlInterface", kAudioWithDfu, kIn, 0, false},
        RoutingCase{"InterfaceThatDoesNotExist", kAudioWithDfu, kIn, 3, false},
        RoutingCase{"RecipientDevice", kAudioWithDfu, 0xA0, 2, false},
        RoutingCase{"VendorRequest", kAudioWithDfu, 0xC1, 2, false},
        RoutingCase{"NoDfuInterface", {audioControlInterface(), audioStreamingInterface()}, kIn, 0, false},
        RoutingCase{"LastOfTwoDfuInterfaces", {dfuRuntimeInterface(), hidInterface(), dfuRuntimeInterface()}, kIn, 2,
                    true},
        RoutingCase{"FirstOfTwoDfuInterfaces", {dfuRuntimeInterface(), hidInterface(), dfuRuntimeInterface()}, kIn,
                    0, false}),
    ByName());

// ---------------------------------------------------------------------------
// Standard requests.

DeviceDescription describedDevice()
{
    DeviceDescription s;
    // The two bytes of this number differ, as do those of bcdDevice, so a swapped byte order shows
    // in the expected descriptor: 0x7E51 is sent as 0x51, 0x7E.
    s.vendorId = 0x7E51;
    s.productId = 0x0088;
    s.bcdDevice = 0x1A05;
    s.manufacturer = std::string("QUVAR");
    s.product = std::string("QUVAR Studio Interface With A Long Names");  // 40 characters
    s.serialNumber.reset();
    s.interfaces = {audioControlInterface(), hidInterface(), dfuRuntimeInterface(), audioStreamingInterface()};
    return s;
}

struct DescriptorCase {
    const char* name;
    // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string 2.
    uint16_t wValue;
    uint16_t wLength;
    std::optional<Bytes> reply;  // nullopt: stall
};

class GetDescriptor : public ModelTest, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(GetDescriptor, AnswersFromTheDescription)
{
    const DescriptorCase& c = GetParam();
    start(Mode::Normal, {}, describedDevice());
    // Only string requests (type 3) carry a language in wIndex, here 0x0409, US English; for the
    // other types it is 0.
    const Reply r = send({0x80, 0x06, c.wValue, static_cast<uint16_t>(c.wValue >> 8 == 3 ? 0x0409 : 0), c.wLength});
    if (!c.reply) {
        EXPECT_TRUE(r.stall);
        return;
    }
    ASSERT_FALSE(r.stall);
    EXPECT_EQ(r.dataIn, *c.reply);
}

// Builds the expected string descriptor: a length byte that counts itself and the type byte, then
// the type 3 and the text. 40 characters give 2 + 80 = 82. The length must fit one byte, so the
// text may have at most 126 characters.
Bytes stringOf(const std::string& text)
{
    Bytes d{static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    const Bytes body = utf16(text);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The last four bytes are the string indexes 1 for the manufacturer, 2 for the product and 0 for
// the absent serial number, then the number of configurations.
const Bytes kDeviceDescriptor{18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0x51, 0x7E,
                              0x88, 0x00, 0x05, 0x1A, 1,    2,    0,    1};

// The whole configuration of describedDevice(), written out field by field.
const Bytes kConfigurationDescriptor{
    9, 0x02, 54, 0, 4, 1, 0, 0x80, 50,              // configuration: 54 bytes, 4 interfaces, bus powered, 100 mA
    9, 0x04, 0, 0, 0, 0x01, 0x01, 0x20, 0,          // interface 0: audio control, UAC2
    9, 0x04, 1, 0, 0, 0x03, 0x00, 0x00, 0,          // interface 1: HID
    9, 0x04, 2, 0, 0, 0xFE, 0x01, 0x01, 0,          // interface 2: DFU, run-time protocol
    9, 0x21, 0x05, 0xE8, 0x03, 64, 0x00, 0x10, 0x01,  // DFU functional: download, manifestation tolerant,
                                                    // detach 1000 ms, 64-byte transfers, DFU 1.1
    9, 0x04, 3, 0, 0, 0x01, 0x02, 0x20, 0,          // interface 3: audio streaming, UAC2
};

// A reply is cut to wLength, but the length fields inside it keep the full size:
// StringCutToRequestLength gets 4 bytes whose first still says 82, and ConfigurationHeader gets 9
// bytes that announce 54. The host relies on this to ask again with a buffer that fits. The 54 is
// six descriptors of 9 bytes each.
INSTANTIATE_TEST_SUITE_P(
    ModelTest, GetDescriptor,
    ::testing::Values(
        DescriptorCase{"Device", 0x0100, 18, kDeviceDescriptor},
        DescriptorCase{"DeviceFirstEightBytes", 0x0100, 8, Bytes(kDeviceDescriptor.begin(), kDeviceDescriptor.begin() + 8)},
        DescriptorCase{"DeviceIntoLargeBuffer", 0x0100, 255, kDeviceDescriptor},
        DescriptorCase{"ConfigurationHeader", 0x0200, 9, Bytes{9, 0x02, 54, 0, 4, 1, 0, 0x80, 50}},
        DescriptorCase{"WholeConfiguration", 0x0200, 0xFFFF, kConfigurationDescriptor},
        DescriptorCase{"SecondConfiguration", 0x0201, 255, std::nullopt},
        DescriptorCase{"LanguageTable", 0x0300, 255, Bytes{4, 0x03, 0x09, 0x04}},
        DescriptorCase{"Manufacturer", 0x0301, 255, stringOf("QUVAR")},
        DescriptorCase{"FortyCharacterProduct", 0x0302, 255, stringOf("QUVAR Studio Interface With A Long Names")},
        DescriptorCase{"StringCutToRequestLength", 0x0302, 4, Bytes{82, 0x03, 'Q', 0}},
        DescriptorCase{"AbsentSerialNumber", 0x0303, 255, std::nullopt},
        DescriptorCase{"StringBeyondTheLast", 0x0304, 255, std::nullopt},
        DescriptorCase{"DeviceQualifier", 0x0600, 10, std::nullopt}),
    ByName());

TEST_F(ModelTest, OtherStandardRequests)
{
    EXPECT_EQ(ok({0x80, 0x00, 0, 0, 2}).dataIn, (Bytes{0, 0}));  // GET_STATUS
    EXPECT_EQ(ok({0x80, 0x08, 0, 0, 1}).dataIn, Bytes{1});       // GET_CONFIGURATION
    ok({0x00, 0x09, 1, 0, 0});                                   // SET_CONFIGURATION
    ok({0x01, 0x0B, 0, 0, 0});                                   // SET_INTERFACE
    // This refusal comes from the standard requests, so unlike a refused DFU request it must not
    // move the model to dfuERROR, which the next line checks.
    EXPECT_TRUE(send({0x00, 0x05, 9, 0, 0}).stall);             // SET_ADDRESS is the host controller's
    EXPECT_EQ(model.state(), dfuIDLE) << "standard requests leave the DFU state alone";
}

// ---------------------------------------------------------------------------
// Descriptors built from a description.

struct ParsedInterface {
    int number;
    // Filled from the class, subclass and protocol bytes of the interface descriptor, at offsets
    // 5, 6 and 7.
    InterfaceDescription description;
    Bytes extra;  // descriptors between this interface and the next
};

// Walks a configuration descriptor; checks the lengths on the way.
std::vector<ParsedInterface> interfacesOf(const Bytes& config)
{
    std::vector<ParsedInterface> found;
    EXPECT_GE(config.size(), 9u);
    // EXPECT only records a failure and carries on, so this test is what keeps the reads below
    // inside a descriptor that is too short.
    if (config.size() < 9)
        return found;
    EXPECT_EQ(config[0], 9);
    EXPECT_EQ(config[1], 0x02);
    // The total length is stored low byte first and must match the bytes actually there.
    EXPECT_EQ(config[2] | (config[3] << 8), static_cast<int>(config.size())) << "wTotalLength";
    for (size_t at = 9; at < config.size();) {
        const uint8_t length = config[at];
        EXPECT_GE(length, 2);
        EXPECT_LE(at + length, config.size());
        // Stops the walk where the length cannot be trusted to lead to the next descriptor. A
        // length of 0 would never advance, and one beyond the end would copy bytes outside the
        // vector.
        if (length < 2 || at + length > config.size())
            break;
        // Type 4 opens a new interface. Whatever else follows is added to the interface before it,
        // which is how a DFU functional descriptor ends up in extra.
        if (config[at + 1] == 0x04)
            found.push_back({config[at + 2], {config[at + 5], config[at + 6], config[at + 7]}, {}});
        else if (!found.empty())
            found.back().extra.insert(found.back().extra.end(), config.begin() + static_cast<long>(at),
                                      config.begin() + static_cast<long>(at + length));
        at += length;
    }
    EXPECT_EQ(config[4], found.size()) << "bNumInterfaces";
    return found;
}

struct LayoutCase {
    const char* name;
    std::vector<InterfaceDescription> interfaces;
    std::optional<int> dfuPosition;
};

// Needs no model, only the functions that build descriptors, so it does not derive from ModelTest.
class InterfaceLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(InterfaceLayout, ConfigurationListsEveryInterfaceInOrder)
{
    const LayoutCase& c = GetParam();
    DeviceDescription s;
    s.interfaces = c.interfaces;
    EXPECT_EQ(s.dfuInterfacePosition(), c.dfuPosition);

    const std::vector<ParsedInterface> parsed = interfacesOf(configurationDescriptor(s));
    // An ASSERT, because the loop uses the same index for both lists.
    ASSERT_EQ(parsed.size(), c.interfaces.size());
    // The functional descriptor for the default settings; 0xE8, 0x03 is the detach timeout 0x03E8,
    // 1000 ms, low byte first.
    const Bytes functional{9, 0x21, 0x05, 0xE8, 0x03, 64, 0x00, 0x10, 0x01};
    for (size_t i = 0; i < parsed.size(); ++i) {
        SCOPED_TRACE("interface " + std::to_string(i));
        EXPECT_EQ(parsed[i].number, static_cast<int>(i));
        EXPECT_EQ(parsed[i].description.interfaceClass, c.interfaces[i].interfaceClass);
        EXPECT_EQ(parsed[i].description.interfaceSubClass, c.interfaces[i].interfaceSubClass);
        EXPECT_EQ(parsed[i].description.interfaceProtocol, c.interfaces[i].interfaceProtocol);
        // The functional descriptor follows each DFU interface, so with two of them both have it,
        // even though only the last answers requests.
        EXPECT_EQ(parsed[i].extra, c.interfaces[i].isDfu() ? functional : Bytes{});
    }
}

// An interface counts as DFU by class 0xFE and subclass 0x01, whatever its protocol: 0xFE, 0x01,
// 0x7F is one, 0xFE, 0x02 is not. Where there are two, the position expected is that of the last.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, InterfaceLayout,
    ::testing::Values(
        LayoutCase{"NoInterfaces", {}, std::nullopt},
        LayoutCase{"NoDfuInterface", {audioControlInterface(), audioStreamingInterface(), hidInterface()}, std::nullopt},
        LayoutCase{"DfuModeOnly", {dfuModeInterface()}, 0},
        LayoutCase{"DfuFirst", {dfuRuntimeInterface(), audioControlInterface()}, 0},
        LayoutCase{"DfuThirdOfFour",
                   {audioControlInterface(), audioStreamingInterface(), hidInterface(), dfuRuntimeInterface()},
                   3},
        LayoutCase{"TwoDfuLastWins",
                   {audioControlInterface(), dfuRuntimeInterface(), audioStreamingInterface(), dfuModeInterface()},
                   3},
        LayoutCase{"ApplicationSpecificButNotDfu", {InterfaceDescription{0xFE, 0x02, 0x00}, audioControlInterface()},
                   std::nullopt},
        LayoutCase{"DfuWithAnyProtocol", {audioControlInterface(), InterfaceDescription{0xFE, 0x01, 0x7F}}, 1}),
    ByName());

// The indexes are fixed per string and do not close up: without a manufacturer the product keeps
// index 2. An absent string has index 0 in the device descriptor, and asking for its usual index
// gives nothing.
TEST(Descriptors, AbsentStringsGetIndexZero)
{
    DeviceDescription s;
    s.manufacturer.reset();
    s.serialNumber.reset();
    const Bytes d = deviceDescriptor(s);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[14], 0);
    EXPECT_EQ(d[15], 2);
    EXPECT_EQ(d[16], 0);
    EXPECT_FALSE(stringDescriptor(s, 1).has_value());
    EXPECT_EQ(stringDescriptor(s, 2), stringOf("QUVAR USB Audio 2.0"));
    EXPECT_FALSE(stringDescriptor(s, 3).has_value());
    EXPECT_EQ(stringDescriptor(s, 0), (Bytes{4, 0x03, 0x09, 0x04})) << "the language table is always there";
}

// An empty string differs from an absent one: it keeps its index 3 and is sent as the two header
// bytes alone.
TEST(Descriptors, EmptyStringIsThereButHasNoText)
{
    DeviceDescription s;
    s.serialNumber = std::string();
    EXPECT_EQ(deviceDescriptor(s)[16], 3);
    EXPECT_EQ(stringDescriptor(s, 3), (Bytes{2, 0x03}));
}

// 200 characters would need 402 bytes, but the length is a single byte. The text is cut to 126
// characters, 2 + 252 = 254; 255 cannot occur, as each character takes two bytes.
TEST(Descriptors, LongestStringFitsOneDescriptor)
{
    DeviceDescription s;
    s.product = std::string(200, 'x');
    const std::optional<Bytes> d = stringDescriptor(s, 2);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->size(), 254u);
    EXPECT_EQ((*d)[0], 254);
}

TEST(Descriptors, MalformedOnesAreSentAsGivenInPlaceOfTheBuiltOnes)
{
    DeviceDescription s;
    s.rawStrings[0] = Bytes{2, 0x03};
    // Claims 40 bytes but has 4. It must come out unchanged, with neither the length corrected nor
    // the data filled up.
    s.rawStrings[1] = Bytes{40, 0x03, 'Q', 0};
    // Announces one interface, yet its total length of 9 leaves no room for one.
    s.rawConfiguration = Bytes{9, 0x02, 9, 0, 1, 1, 0, 0x80, 50};
    EXPECT_EQ(stringDescriptor(s, 0), s.rawStrings[0]);
    EXPECT_EQ(stringDescriptor(s, 1), s.rawStrings[1]);
    EXPECT_EQ(stringDescriptor(s, 2), stringOf("QUVAR USB Audio 2.0")) << "the others stay as built";
    EXPECT_EQ(configurationDescriptor(s), *s.rawConfiguration);
    EXPECT_EQ(deviceDescriptor(s)[17], 1);

    // Without configurations nothing of one is left, whatever else is set.
    s.configurations = 0;
    // A count of 0 wins over rawConfiguration, which is still set at this point.
    EXPECT_EQ(deviceDescriptor(s)[17], 0);
    EXPECT_TRUE(configurationDescriptor(s).empty());
    XmosDfuModel model;
    model.enter(Mode::Normal);
    // With no configuration to send the request stalls, while the string request below is still
    // answered, here with the malformed string 1.
    EXPECT_TRUE(model.handle(s, Mode::Normal, {0x80, 0x06, 0x0200, 0, 255}, {}).stall);
    EXPECT_FALSE(model.handle(s, Mode::Normal, {0x80, 0x06, 0x0301, 0x0409, 255}, {}).stall);
}

TEST(Descriptors, DfuModeKeepsTheIdentityWithOneDfuInterface)
{
    DeviceDescription normal = describedDevice();
    normal.port = "3";
    const DeviceDescription dfu = dfuModeDescriptionOf(normal);
    // The device descriptors must match byte for byte, so vendor, product, version and string
    // indexes stay the same across the switch and a host can recognise the device again.
    EXPECT_EQ(deviceDescriptor(dfu), deviceDescriptor(normal));
    EXPECT_EQ(dfu.product, normal.product);
    EXPECT_EQ(dfu.port, normal.port);
    ASSERT_EQ(dfu.interfaces.size(), 1u);
    // Protocol 2 marks DFU mode, whereas the run-time interface has 1. It is the only interface
    // left, so it stands at position 0, wherever the DFU interface was in normal mode (2 in this
    // description).
    EXPECT_EQ(dfu.interfaces[0].interfaceProtocol, 2);
    EXPECT_EQ(dfu.dfuInterfacePosition(), 0);
}

}  // namespace
