// SPDX-License-Identifier: GPL-3.0-or-later
// The device class against the emulated device and the real libusb: the wire
// form of every request, the identity it reads, and how it fails.
#include <gtest/gtest.h>

#include <libusb.h>

#include "preload.h"
#include "testbed.h"
#include "xmos-device.h"

using namespace emu;

namespace {

// Common fixture. GoogleTest builds a new one for each test, so no test sees devices plugged by
// another. The device under test is a local of the test body and is therefore destroyed before the
// bed it talks to.
class DeviceTest : public testing::Test {
protected:
    Testbed bed;
    // Initialises libusb's default context. A failed ASSERT here returns only from this helper, so
    // the test body runs on, with the failure recorded. The tests that plug a device do so before
    // calling it.
    void startUsb() { ASSERT_EQ(libusb_init(nullptr), 0); }
};

// One request: how to issue it, and the setup packet and outgoing data the device must then have
// seen.
struct WireCase {
    const char* name;
    // The result is the request's own return value. The wire test ignores it, while the
    // closed-device test compares it with the libusb code.
    std::function<int(Xmos_Device&, unsigned char*)> call;
    uint8_t bmRequestType, bRequest;
    uint16_t wValue, wIndex, wLength;
    // Empty when the host sends no data stage. That includes getstatus, where wLength 6 counts
    // bytes to be read, not sent.
    std::vector<uint8_t> dataOut;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireTable : public DeviceTest, public testing::WithParamInterface<WireCase> {};

TEST_P(WireTable, RequestReachesTheDeviceAsDescribed)
{
    // Device in DFU mode with its DFU interface at position 2 of 3, so that
    // the mode requests carry a wIndex that is not 0.
    DeviceDescription description;
    Behaviour how;
    how.initialMode = Mode::Dfu;
    // Both modes use the same description, so the interface position checked below also holds for
    // the device as it starts, in DFU mode.
    how.dfuModeDescription = description;
    how.flash = std::vector<uint8_t>(100, 0xAB);
    // Much longer than the test takes, so that the two reset requests do not bring on a
    // re-enumeration while the recorded transfers are examined.
    how.reenumerationDelay = std::chrono::hours(1);
    EmulatedDevice& emulated = bed.plug(description, how);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    // Precondition for the table: the reset rows pass no interface number, so their expected
    // wIndex of 2 has to come from the object itself. The dfu_ rows pass 2 explicitly.
    ASSERT_EQ(device.getInterfaceNumber(), 2);
    unsigned char buffer[64] = {};
    // Same pattern as firstBytes(64), the payload the download rows expect. Distinct bytes reveal
    // a shifted, reordered or shortened payload.
    for (size_t i = 0; i < 64; ++i)
        buffer[i] = static_cast<unsigned char>(i);
    const WireCase& c = GetParam();
    c.call(device, buffer);

    const std::vector<Transfer> sent = emulated.classTransfers();
    // Exactly one: open() must not send class requests of its own, and the call must not repeat
    // its request. It is an ASSERT because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    const Transfer& t = sent[0];
    EXPECT_EQ(t.setup.bmRequestType, c.bmRequestType);
    EXPECT_EQ(t.setup.bRequest, c.bRequest);
    EXPECT_EQ(t.setup.wValue, c.wValue);
    EXPECT_EQ(t.setup.wIndex, c.wIndex);
    EXPECT_EQ(t.setup.wLength, c.wLength);
    EXPECT_EQ(t.dataOut, c.dataOut);
}

TEST_P(WireTable, OnAClosedDeviceFailsWithoutReachingTheBus)
{
    // After close (an upgrade's end, before the next scan reopens it) the
    // object holds no handle: every request and the claim fail with a
    // libusb code instead of handing libusb a null handle.
    DeviceDescription description;
    Behaviour how;
    how.initialMode = Mode::Dfu;
    how.dfuModeDescription = description;
    EmulatedDevice& emulated = bed.plug(description, how);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    device.close();
    unsigned char buffer[64] = {};
    // Runs for every row of the table, including the download that passes a null data pointer with
    // length 0.
    EXPECT_EQ(GetParam().call(device, buffer), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(device.claim_interface(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(emulated.classTransfers().empty());
    EXPECT_TRUE(emulated.claimedInterfaces().empty());
}

// Returns 0, 1, 2 and so on up to n - 1; the cast would start again at 0 after 255.
std::vector<uint8_t> firstBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

// Each row gives bmRequestType, bRequest, wValue, wIndex, wLength and the data. 0x21 is a class
// request to an interface from host to device; 0xA1 is the same with the direction bit set, for
// reading. The download arguments are interface, block number, length and data. The block number
// travels in the 16-bit wValue, so 65536 + 3 arrives as 3.
INSTANTIATE_TEST_SUITE_P(
    AllRequests, WireTable,
    testing::Values(
        WireCase{"resetintodfu", [](Xmos_Device& d, unsigned char*) { return d.xmos_dfu_resetintodfu(); }, 0x21, 0xF2, 0, 2, 0, {}},
        WireCase{"resetfromdfu", [](Xmos_Device& d, unsigned char*) { return d.xmos_dfu_resetfromdfu(); }, 0x21, 0xF3, 0, 2, 0, {}},
        WireCase{"download", [](Xmos_Device& d, unsigned char* b) { return d.dfu_download(2, 7, 64, b); }, 0x21, 0x01, 7, 2, 64, firstBytes(64)},
        WireCase{"download_wraps_block_number", [](Xmos_Device& d, unsigned char* b) { return d.dfu_download(2, 65536 + 3, 64, b); }, 0x21, 0x01, 3, 2, 64, firstBytes(64)},
        WireCase{"download_end", [](Xmos_Device& d, unsigned char*) { return d.dfu_download(2, 0, 0, nullptr); }, 0x21, 0x01, 0, 2, 0, {}},
        WireCase{"getstatus", [](Xmos_Device& d, unsigned char*) {
                     // The row only checks the setup packet, so the four outputs are throwaway
                     // locals and the buffer parameter goes unused.
                     unsigned char s, st, i; unsigned p;
                     return d.dfu_getStatus(2, &s, &p, &st, &i); }, 0xA1, 0x03, 0, 2, 6, {}},
        WireCase{"clrstatus", [](Xmos_Device& d, unsigned char*) { return d.dfu_clrStatus(2); }, 0x21, 0x04, 0, 2, 0, {}},
        WireCase{"abort", [](Xmos_Device& d, unsigned char*) { return d.dfu_abort(2); }, 0x21, 0x06, 0, 2, 0, {}}),
    [](const testing::TestParamInfo<WireCase>& p) { return std::string(p.param.name); });

TEST_F(DeviceTest, GetStatusReadsStatusStateAndStringIndexFromTheReply)
{
    Behaviour how;
    how.initialMode = Mode::Dfu;
    how.statusReply.status = 0x00;
    // Bytes between status and state that the program does not read.
    how.statusReply.pollTimeout = 0xFFFFFF;
    // Differs from the status value 0, so mixing up the two bytes would show.
    how.statusReply.state = 0x02;
    bed.plug({}, how);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    // Preset to a value the reply does not hold in these fields, so an output that is never
    // written fails the checks below.
    unsigned char status = 0xFF, state = 0xFF, stringIndex = 0xFF;
    unsigned pollTimeout = 0;
    // Success is the number of bytes read, not 0: one for status, three for the poll timeout, one
    // for state and one for the string index.
    EXPECT_EQ(device.dfu_getStatus(0, &status, &pollTimeout, &state, &stringIndex), 6);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(stringIndex, 0);
}

// Descriptor values to plug in, followed by the texts the opened device must report for them.
struct IdentityCase {
    const char* name;
    // The version is the high byte in decimal, then each half of the low byte. 0x0123 gives 1.2.3,
    // and 0x1A05 gives 26.0.5 because 0x1A is 26. The value 0x0000 gives an empty version.
    uint16_t bcdDevice;
    std::optional<std::string> product;
    // With nullopt the device offers no serial string; open() must still succeed and report an
    // empty one.
    std::optional<std::string> serial;
    const char* version;
    // At most 31 characters are kept: of the 40-character product, the 26 letters and the digits 0
    // to 4 remain.
    const char* expectedProduct;
    const char* expectedSerial;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class Identity : public DeviceTest, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identity, IsReadFromTheDescriptors)
{
    const IdentityCase& c = GetParam();
    DeviceDescription description;
    // Set explicitly because the VID text and the PID expected below are constants that contain
    // it.
    description.productId = 0x0086;
    description.bcdDevice = c.bcdDevice;
    description.product = c.product;
    description.serialNumber = c.serial;
    bed.plug(description);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.getVersion(), c.version);
    EXPECT_EQ(device.getProduct(), c.expectedProduct);
    EXPECT_EQ(device.getSerialNumber(), c.expectedSerial);
    EXPECT_EQ(device.getManufacturer(), "QUVAR");
    // Despite its name, this text holds both vendor and product ID, whereas getPID returns the
    // product ID as a number.
    EXPECT_EQ(device.getVID(), "0x7e51/0x0086");
    EXPECT_EQ(device.getPID(), 0x0086);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, Identity,
    testing::Values(
        IdentityCase{"bcd_0000_leaves_version_empty", 0x0000, std::string("P"), std::string("S"), "", "P", "S"},
        IdentityCase{"bcd_0100", 0x0100, std::string("P"), std::string("S"), "1.0.0", "P", "S"},
        IdentityCase{"bcd_0123", 0x0123, std::string("P"), std::string("S"), "1.2.3", "P", "S"},
        IdentityCase{"bcd_1A05_high_byte_not_bcd", 0x1A05, std::string("P"), std::string("S"), "26.0.5", "P", "S"},
        IdentityCase{"bcd_0210", 0x0210, std::string("P"), std::string("S"), "2.1.0", "P", "S"},
        IdentityCase{"product_of_40_characters_is_cut_to_31", 0x0100,
                     std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"), std::string("S"), "1.0.0",
                     "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "S"},
        IdentityCase{"no_serial_string", 0x0100, std::string("P"), std::nullopt, "1.0.0", "P", ""}),
    [](const testing::TestParamInfo<IdentityCase>& p) { return std::string(p.param.name); });

struct PidCase {
    uint16_t pid;
    bool supported;
};

class ProductIds : public DeviceTest, public testing::WithParamInterface<PidCase> {};

// The supported IDs are 0x0085 to 0x0088. The table tests both ends of that range and the
// neighbour just outside each; 0x0086 is opened by the identity tests.
TEST_P(ProductIds, OnlyTheFourSupportedOpen)
{
    DeviceDescription description;
    description.productId = GetParam().pid;
    bed.plug(description);
    startUsb();
    Xmos_Device device;
    const int result = device.open();
    if (GetParam().supported) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(device.getPID(), GetParam().pid);
    } else {
        // An unsupported product gives the same code as an empty bus, and no PID is left behind in
        // the object.
        EXPECT_EQ(result, LIBUSB_ERROR_NO_DEVICE);
        EXPECT_FALSE(device.isOpen());
        EXPECT_EQ(device.getPID(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, ProductIds,
                         testing::Values(PidCase{0x0084, false}, PidCase{0x0085, true}, PidCase{0x0088, true},
                                         PidCase{0x0089, false}),
                         [](const testing::TestParamInfo<PidCase>& p) {
                             // The name takes 8 characters and a terminator, for example pid_0084.
                             // GoogleTest needs a unique name per case, made of letters, digits
                             // and underscores.
                             char name[16];
                             std::snprintf(name, sizeof name, "pid_%04x", p.param.pid);
                             return std::string(name);
                         });

struct LayoutCase {
    const char* name;
    // The order matters: an interface's index in this list is its expected position.
    std::vector<InterfaceDescription> interfaces;
    int expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DfuInterfacePosition : public DeviceTest, public testing::WithParamInterface<LayoutCase> {};

// With DFU interfaces at 1 and 3 the result is 3, so a later match replaces an earlier one. With
// none the number stays 0, and claim_interface() then claims interface 0 without an error.
TEST_P(DfuInterfacePosition, IsThePositionOfTheLastDfuInterface)
{
    DeviceDescription description;
    description.interfaces = GetParam().interfaces;
    EmulatedDevice& emulated = bed.plug(description);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    EXPECT_EQ(device.getInterfaceNumber(), GetParam().expected);
    EXPECT_EQ(device.claim_interface(), 0);
    // Compares the whole list, so claiming an additional interface would fail too.
    EXPECT_EQ(emulated.claimedInterfaces(), std::vector<int>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DfuInterfacePosition,
    testing::Values(
        LayoutCase{"dfu_at_3_of_4", {audioControlInterface(), audioStreamingInterface(), hidInterface(), dfuRuntimeInterface()}, 3},
        LayoutCase{"dfu_at_1_and_3_of_4", {audioControlInterface(), dfuRuntimeInterface(), hidInterface(), dfuRuntimeInterface()}, 3},
        LayoutCase{"dfu_only", {dfuModeInterface()}, 0},
        LayoutCase{"no_dfu_interface_keeps_0", {audioControlInterface(), audioStreamingInterface()}, 0}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// A way to damage one part of an otherwise default description, and what must still be readable
// afterwards.
struct HostileDescriptorCase {
    const char* name;
    std::function<void(DeviceDescription&)> spoil;
    // The manufacturer's text; where libusb's reading of a broken string
    // differs between its versions, only its first part.
    const char* manufacturer;
    // True compares the whole text; false only checks that it starts with the manufacturer field.
    bool wholeManufacturer;
    const char* product;
    int claimResult;                // of the interface at position interfaceNumber (0 when none is found)
};

void PrintTo(const HostileDescriptorCase& c, std::ostream* os) { *os << c.name; }

class HostileDescriptors : public DeviceTest, public testing::WithParamInterface<HostileDescriptorCase> {};

TEST_P(HostileDescriptors, OpenStillSucceedsAndWhatCantBeReadStaysEmpty)
{
    const HostileDescriptorCase& c = GetParam();
    DeviceDescription description;
    // Must come before plug(), which is handed the damaged description.
    c.spoil(description);
    EmulatedDevice& emulated = bed.plug(description);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    if (c.wholeManufacturer)
        EXPECT_EQ(device.getManufacturer(), c.manufacturer);
    else
        EXPECT_TRUE(device.getManufacturer().StartsWith(c.manufacturer)) << device.getManufacturer();
    // The manufacturer has the same 31-character limit as the product, whatever the broken string
    // yields.
    EXPECT_LE(device.getManufacturer().length(), 31u);
    EXPECT_EQ(device.getProduct(), c.product);
    EXPECT_EQ(device.getVID(), "0x7e51/0x0086");
    // Asked of the spoiled description, so the expectation follows the damage: without a DFU
    // interface the number must be 0.
    const bool hasDfuInterface = description.dfuInterfacePosition().has_value();
    EXPECT_EQ(device.getInterfaceNumber(), hasDfuInterface ? *description.dfuInterfacePosition() : 0);
    EXPECT_EQ(device.claim_interface(), c.claimResult);
    device.close();
    // Waits up to two seconds for the handle count to reach zero instead of requiring it the
    // moment close() returns.
    EXPECT_TRUE(emulated.waitFor([](const EmulatedDevice& d) { return d.openHandles() == 0; },
                                 std::chrono::seconds(2)));
}

std::function<void(DeviceDescription&)> withConfiguration(std::vector<uint8_t> bytes)
{
    // Captures the bytes by value, since the returned function runs long after the parameter is
    // gone. Clearing the interfaces leaves the raw bytes as the only account of the configuration.
    return [bytes](DeviceDescription& s) {
        s.interfaces.clear();
        s.rawConfiguration = bytes;
    };
}

// The first four rows damage string 1, so only the manufacturer suffers; for example, one declares
// 40 bytes but supplies 4. Damaging string 0, the language table, empties the product as well. The
// last four rows damage the configuration: the strings stay readable, but the claim of interface 0
// gives LIBUSB_ERROR_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HostileDescriptors,
    testing::Values(
        HostileDescriptorCase{"string_longer_than_its_data", [](DeviceDescription& s) { s.rawStrings[1] = {40, 0x03, 'Q', 0}; },
                              "", true, "QUVAR USB Audio 2.0", 0},
        HostileDescriptorCase{"string_of_odd_length", [](DeviceDescription& s) { s.rawStrings[1] = {5, 0x03, 'Q', 0, 'V'}; },
                              "Q", false, "QUVAR USB Audio 2.0", 0},
        HostileDescriptorCase{"string_without_text", [](DeviceDescription& s) { s.rawStrings[1] = {2, 0x03}; }, "", true,
                              "QUVAR USB Audio 2.0", 0},
        HostileDescriptorCase{"string_of_one_byte", [](DeviceDescription& s) { s.rawStrings[1] = {1}; }, "", true,
                              "QUVAR USB Audio 2.0", 0},
        HostileDescriptorCase{"empty_language_table", [](DeviceDescription& s) { s.rawStrings[0] = {2, 0x03}; }, "", true, "", 0},
        HostileDescriptorCase{"configuration_without_interfaces",
                              withConfiguration({9, 0x02, 9, 0, 0, 1, 0, 0x80, 50}), "QUVAR", true, "QUVAR USB Audio 2.0",
                              LIBUSB_ERROR_NOT_FOUND},
        HostileDescriptorCase{"interface_without_alternate_setting",
                              withConfiguration({9, 0x02, 9, 0, 1, 1, 0, 0x80, 50}), "QUVAR", true, "QUVAR USB Audio 2.0",
                              LIBUSB_ERROR_NOT_FOUND},
        HostileDescriptorCase{"configuration_longer_than_its_data",
                              withConfiguration({9, 0x02, 200, 0, 1, 1, 0, 0x80, 50, 9, 0x04, 0, 0}), "QUVAR", true,
                              "QUVAR USB Audio 2.0", LIBUSB_ERROR_NOT_FOUND},
        HostileDescriptorCase{"no_configuration_at_all",
                              [](DeviceDescription& s) {
                                  s.configurations = 0;
                                  s.interfaces.clear();
                              },
                              "QUVAR", true, "QUVAR USB Audio 2.0", LIBUSB_ERROR_NOT_FOUND}),
    [](const testing::TestParamInfo<HostileDescriptorCase>& p) { return std::string(p.param.name); });

TEST_F(DeviceTest, OpenRefusedReturnsTheAccessErrorAndCloseSendsNothing)
{
    EmulatedDevice& emulated = bed.plug();
    emulated.setOpenRefused(true);
    dropFileAccessOverride();
    startUsb();
    Xmos_Device device;
    EXPECT_EQ(device.open(), LIBUSB_ERROR_ACCESS);
    EXPECT_FALSE(device.isOpen());
    // Closing an object whose open() failed must be harmless and leave it closed.
    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.getVID(), "");
    // Looks at all transfers, not just the class requests, so any traffic at all would fail.
    EXPECT_TRUE(emulated.transfers().empty());
    EXPECT_EQ(emulated.openHandles(), 0);
}

// The title's minus four is the value of LIBUSB_ERROR_NO_DEVICE. Nothing is plugged in here.
TEST_F(DeviceTest, NoDeviceGivesMinusFour)
{
    startUsb();
    Xmos_Device device;
    EXPECT_EQ(device.open(), LIBUSB_ERROR_NO_DEVICE);
    device.close();
    EXPECT_FALSE(device.isOpen());
}

TEST_F(DeviceTest, CloseReleasesTheInterfaceAndClearsTheIdentity)
{
    EmulatedDevice& emulated = bed.plug();
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    ASSERT_EQ(device.claim_interface(), 0);
    EXPECT_EQ(emulated.claimedInterfaces(), std::vector<int>{2});
    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.getProduct(), "");
    EXPECT_EQ(device.getPID(), 0);
    // The interface number outlives close(), unlike the product and PID, which are cleared.
    EXPECT_EQ(device.getInterfaceNumber(), 2);
    EXPECT_TRUE(emulated.waitFor([](const EmulatedDevice& d) { return d.openHandles() == 0; },
                                 std::chrono::seconds(2)));
    // Checked after the wait above, once the device has seen its last handle go.
    EXPECT_TRUE(emulated.claimedInterfaces().empty());
}

TEST_F(DeviceTest, RequestsPassLibusbErrorsUnchanged)
{
    EmulatedDevice& emulated = bed.plug();
    Fault stall;
    stall.kind = FaultKind::Stall;
    // Matches the request dfu_clrStatus sends; 0xF2 below matches xmos_dfu_resetintodfu.
    stall.bRequest = 0x04;
    emulated.addFault(stall);
    Fault gone;
    gone.kind = FaultKind::Gone;
    gone.bRequest = 0xF2;
    emulated.addFault(gone);
    startUsb();
    Xmos_Device device;
    ASSERT_EQ(device.open(), 0);
    // The stall comes first because it fails only this request, while the next fault takes the
    // device away for good.
    EXPECT_EQ(device.dfu_clrStatus(2), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(device.xmos_dfu_resetintodfu(), LIBUSB_ERROR_NO_DEVICE);
    unsigned char status, state, index;
    unsigned poll;
    // No fault names this request. It fails because the device went away during the previous one.
    EXPECT_EQ(device.dfu_getStatus(2, &status, &poll, &state, &index), LIBUSB_ERROR_NO_DEVICE);
}

}  // namespace
