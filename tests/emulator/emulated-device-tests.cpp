// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated device as the real libusb sees it: every test runs in its own
// process (gtest_discover_tests), creates its testbed before libusb_init and
// never calls libusb_exit.
#include <gtest/gtest.h>

#include <libusb.h>

#include <cstdio>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "case-table.h"
#include "preload.h"
#include "testbed.h"

using namespace emu;
using namespace std::chrono_literals;

namespace {

using emu_tests::ByName;
using emu_tests::operator<<;
using Bytes = std::vector<uint8_t>;

const uint8_t kOut = 0x21;  // host to device, class, interface
const uint8_t kIn = 0xA1;   // device to host, class, interface
// It follows the two audio interfaces. In DFU mode the device has a single interface, so requests
// sent after a switch use index 0 instead.
const int kDfuInterface = 2;  // position of the DFU interface of the default description
const unsigned kTimeoutMs = 2000;

// Both ends of the product range belong to it. The root hub has another vendor id, so counts based
// on this function leave it out.
bool isSupported(const libusb_device_descriptor& d)
{
    return d.idVendor == 0x7E51 && d.idProduct >= 0x0085 && d.idProduct <= 0x0088;
}

// Byte i is seed + 13 * i modulo 256, so pattern(64, 0x11) starts 11 1E 2B. Since 13 is odd, no
// value repeats within 256 bytes, and a shifted or swapped byte shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + 13 * i);
    return b;
}

// Holds copies of the values, so an entry stays usable after the libusb device list it was read
// from has been freed.
struct Listed {
    uint8_t address;
    libusb_device_descriptor descriptor;
};

std::vector<Listed> listDevices(bool supportedOnly)
{
    libusb_device** list = nullptr;
    // The null context is libusb's default one, the one startLibusb() sets up. A negative n skips
    // the loop, so a failed listing looks like an empty bus to the callers.
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    std::vector<Listed> found;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        if (!supportedOnly || isSupported(d))
            found.push_back({libusb_get_device_address(list[i]), d});
    }
    // The second argument drops the reference the list holds on each device. On a failed listing
    // there is nothing to free.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

size_t supportedCount() { return listDevices(true).size(); }

// Checks the condition before the clock, so it runs at least once and a condition that already
// holds costs no wait. After the last sleep it gets one more try before the deadline ends the
// loop.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Takes a fresh device list on each try. Tests that wait for a device to go and return ask for 0
// first and then for the old count; asking for the old count alone could be met by the device that
// has not left yet.
bool supportedCountBecomes(size_t n, std::chrono::milliseconds timeout = 5s)
{
    return eventually([n] { return supportedCount() == n; }, timeout);
}

// unique_ptr does not call its deleter for a null pointer, so a failed open needs no special
// treatment here.
struct Closer {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using Handle = std::unique_ptr<libusb_device_handle, Closer>;

// Opens the device at `address`, or the first supported device; null on failure, with the code in `rc`.
Handle openDevice(std::optional<uint8_t> address = std::nullopt, int* rc = nullptr)
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle* h = nullptr;
    // This code stays in place when no device matches or the listing fails, so callers can tell
    // that from an error of libusb_open itself.
    int result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        // With an address the ids are not looked at, so a device outside the supported range can
        // be opened too.
        const bool wanted = address ? libusb_get_device_address(list[i]) == *address : isSupported(d);
        if (wanted) {
            result = libusb_open(list[i], &h);
            // Stopping at the first match keeps a second libusb_open from overwriting the handle,
            // which would then never be closed.
            break;
        }
    }
    // An open handle keeps its own reference to the device, so the list can go while the handle
    // lives on.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    if (rc)
        *rc = result;
    return Handle(result == 0 ? h : nullptr);
}

// One control transfer; data is sent, or received into a buffer of `data.size()`
// bytes and cut to what arrived.
int control(libusb_device_handle* h, uint8_t type, uint8_t request, uint16_t value, uint16_t index, Bytes& data,
            unsigned timeout = kTimeoutMs)
{
    // The size of the buffer becomes wLength, which is why a reader sizes it beforehand. An empty
    // vector gives a transfer without a data stage.
    const int r = libusb_control_transfer(h, type, request, value, index, data.empty() ? nullptr : data.data(),
                                          static_cast<uint16_t>(data.size()), timeout);
    // Bit 7 of the request type marks a read. A failed read leaves the buffer at its full size,
    // and written data is not cut even if the device reports fewer bytes.
    if ((type & 0x80) && r >= 0)
        data.resize(static_cast<size_t>(r));
    return r;
}

// Takes its data by value because control() wants a vector it may change. The result is the number
// of bytes sent, or a negative libusb error; without data, success is 0.
int send(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index, Bytes data = {})
{
    return control(h, kOut, request, value, index, data);
}

// Reads `length` bytes with a class request; the result code goes to `rc`.
Bytes receive(libusb_device_handle* h, uint8_t request, uint16_t index, uint16_t length, int* rc = nullptr)
{
    Bytes data(length);
    const int r = control(h, kIn, request, 0, index, data);
    if (rc)
        *rc = r;
    // A failure and an answer of zero bytes both give an empty vector; `rc` tells them apart,
    // negative for the first and 0 for the second.
    return r < 0 ? Bytes{} : data;
}

// The count in `rc` leaves out the terminating NUL that libusb writes, so a buffer of 32 bytes
// gives at most 31 characters. `rc` must not be null here, unlike in receive() and openDevice().
std::string text(libusb_device_handle* h, uint8_t index, int bufferSize, int* rc)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(bufferSize));
    *rc = libusb_get_string_descriptor_ascii(h, index, buffer.data(), bufferSize);
    return *rc > 0 ? std::string(buffer.begin(), buffer.begin() + *rc) : std::string();
}

Behaviour quick()
{
    Behaviour b;
    // Short enough to keep the tests quick, yet about forty polls of eventually() long, so a wait
    // for the device's absence does not miss it. The fixed sleeps in the tests below are chosen to
    // outlast this value.
    b.reenumerationDelay = 200ms;
    return b;
}

// The bus of one test. Plug the devices, then call startLibusb().
class Bus : public ::testing::Test {
protected:
    void startLibusb() { ASSERT_EQ(libusb_init(nullptr), 0); }

    // As a member it is constructed before the test body runs, and so before libusb_init. It is
    // destroyed after the body has ended, when the handles held in local variables are already
    // closed.
    Testbed bed;
};

// ---------------------------------------------------------------------------
// Enumeration and descriptors

struct DescriptionCase {
    // ByName turns this into the last part of the test's name, so it must be unique within its
    // table and consist of letters, digits and underscores.
    const char* name;
    DeviceDescription description;
};

// Vendor id, port and the answers' raw overrides keep their defaults. A nullopt text leaves the
// string out, and its index in the device descriptor becomes 0.
DeviceDescription described(uint16_t product, uint16_t bcd, std::optional<std::string> manufacturer,
                     std::optional<std::string> productName, std::optional<std::string> serial,
                     std::vector<InterfaceDescription> interfaces)
{
    DeviceDescription s;
    s.productId = product;
    s.bcdDevice = bcd;
    s.manufacturer = std::move(manufacturer);
    s.product = std::move(productName);
    s.serialNumber = std::move(serial);
    s.interfaces = std::move(interfaces);
    return s;
}

// Bus supplies the testbed, and WithParamInterface adds GetParam() for the row of the table.
class Enumeration : public Bus, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Enumeration, LibusbSeesTheDescription)
{
    const DeviceDescription& description = GetParam().description;
    bed.plug(description);
    startLibusb();

    const std::vector<Listed> all = listDevices(false);
    ASSERT_EQ(all.size(), 2u) << "the root hub and the device";
    const std::vector<Listed> supported = listDevices(true);
    ASSERT_EQ(supported.size(), 1u);
    const libusb_device_descriptor& d = supported[0].descriptor;
    EXPECT_EQ(d.idVendor, description.vendorId);
    EXPECT_EQ(d.idProduct, description.productId);
    EXPECT_EQ(d.bcdDevice, description.bcdDevice);
    // The indices are written out instead of taken from manufacturerIndex() and its siblings, so a
    // change in those functions makes the test fail.
    EXPECT_EQ(d.iManufacturer, description.manufacturer ? 1 : 0);
    EXPECT_EQ(d.iProduct, description.product ? 2 : 0);
    EXPECT_EQ(d.iSerialNumber, description.serialNumber ? 3 : 0);
    EXPECT_EQ(d.bNumConfigurations, 1);

    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_config_descriptor* config = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        // The list behind listDevices() is already freed, so the device is found again by its
        // address, which is unique on the bus.
        if (libusb_get_device_address(list[i]) == supported[0].address) {
            EXPECT_EQ(libusb_get_active_config_descriptor(list[i], &config), 0);
        }
    }
    libusb_free_device_list(list, 1);
    // Stays null if the address was not found or the descriptor could not be read, and the lines
    // below dereference it.
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(config->bNumInterfaces, description.interfaces.size());
    for (size_t i = 0; i < description.interfaces.size(); ++i) {
        SCOPED_TRACE("interface " + std::to_string(i));
        // Must hold before altsetting[0] is touched. The index i is in range because
        // bNumInterfaces was asserted above.
        ASSERT_GE(config->interface[i].num_altsetting, 1);
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        EXPECT_EQ(alt.bInterfaceNumber, i);
        EXPECT_EQ(alt.bInterfaceClass, description.interfaces[i].interfaceClass);
        EXPECT_EQ(alt.bInterfaceSubClass, description.interfaces[i].interfaceSubClass);
        EXPECT_EQ(alt.bInterfaceProtocol, description.interfaces[i].interfaceProtocol);
        // A DFU interface carries its functional descriptor (type 0x21).
        EXPECT_EQ(alt.extra_length, description.interfaces[i].isDfu() ? 9 : 0);
        // Reads the type byte only when the nine bytes are really there; a wrong length has
        // already been reported by the line above.
        if (description.interfaces[i].isDfu() && alt.extra_length == 9) {
            EXPECT_EQ(alt.extra[1], 0x21);
        }
    }
    libusb_free_config_descriptor(config);

    // Over the wire, the device descriptor is the one libusb read at enumeration.
    Handle h = openDevice();
    ASSERT_TRUE(h);
    // 18 bytes is the whole device descriptor. Ids and version are little-endian pairs at 8, 10
    // and 12; the string indices for manufacturer and serial number are at 14 and 16.
    unsigned char wire[18];
    ASSERT_EQ(libusb_get_descriptor(h.get(), LIBUSB_DT_DEVICE, 0, wire, sizeof wire), 18);
    EXPECT_EQ(wire[8] | (wire[9] << 8), description.vendorId);
    EXPECT_EQ(wire[10] | (wire[11] << 8), description.productId);
    EXPECT_EQ(wire[12] | (wire[13] << 8), description.bcdDevice);
    EXPECT_EQ(wire[14], d.iManufacturer);
    EXPECT_EQ(wire[16], d.iSerialNumber);
}

// The rows place the DFU interface at position 2, 0 and 3 and then leave it out, with different
// strings absent. Their product ids stay within 0x0085 to 0x0088, because the test finds the
// device through isSupported().
INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, Enumeration,
    ::testing::Values(
        DescriptionCase{"Default", DeviceDescription{}},
        DescriptionCase{"NoStringsAtAll",
                        described(0x0085, 0x0000, std::nullopt, std::nullopt, std::nullopt, {dfuRuntimeInterface()})},
        DescriptionCase{"NoSerialDfuThirdOfFour",
                        described(0x0088, 0x1A05, std::string("QUVAR"), std::string("Studio"), std::nullopt,
                                  {audioControlInterface(), audioStreamingInterface(), hidInterface(),
                                   dfuRuntimeInterface()})},
        DescriptionCase{"NoDfuInterface", described(0x0087, 0x0100, std::string("QUVAR"), std::nullopt,
                                                    std::string("S1"), {audioControlInterface(), hidInterface()})}),
    ByName());

struct StringCase {
    const char* name;
    uint8_t index;
    int bufferSize;
    int result;  // length of the text, or a libusb error
    const char* expected;
};

class StringRead : public Bus, public ::testing::WithParamInterface<StringCase> {};

// Exactly 40 characters, which the expected result of the whole read depends on. The small-buffer
// row expects its first 31.
const char* const kFortyCharacters = "QUVAR Studio Interface With A Long Names";

TEST_P(StringRead, ThroughLibusbAscii)
{
    const StringCase& c = GetParam();
    DeviceDescription description;
    description.product = std::string(kFortyCharacters);
    // Without a serial number nothing answers to index 3, which the AbsentSerialNumber row relies
    // on for its stall.
    description.serialNumber.reset();
    EmulatedDevice& dev = bed.plug(description);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    int rc = 0;
    const std::string s = text(h.get(), c.index, c.bufferSize, &rc);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(s, c.expected);
    // libusb asks for the language table first, then the string in that language.
    const std::vector<Transfer> log = dev.transfers();
    // Two entries in all, so neither enumeration nor opening the device leaves a transfer in the
    // log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].setup.wValue, 0x0300);
    EXPECT_EQ(log[0].dataIn, (Bytes{4, 0x03, 0x09, 0x04}));
    EXPECT_EQ(log[1].setup.bmRequestType, 0x80);
    EXPECT_EQ(log[1].setup.bRequest, 0x06);
    // The high byte is the descriptor type, 3 for a string, and the low byte the index: 0x0302
    // asks for the product. The language 0x0409 below is the pair 09 04 from the table just read.
    EXPECT_EQ(log[1].setup.wValue, 0x0300 | c.index);
    EXPECT_EQ(log[1].setup.wIndex, 0x0409);
    EXPECT_EQ(log[1].outcome, c.result < 0 ? Outcome::Stalled : Outcome::Completed);
}

// Results of 0 or more are text lengths. For the small buffer, 32 bytes hold 31 characters and the
// NUL; the absent string is a stall, which libusb reports as a pipe error.
INSTANTIATE_TEST_SUITE_P(EmulatedDevice, StringRead,
                         ::testing::Values(StringCase{"Manufacturer", 1, 64, 5, "QUVAR"},
                                           StringCase{"LongProductWhole", 2, 64, 40, kFortyCharacters},
                                           StringCase{"LongProductIntoSmallBuffer", 2, 32, 31,
                                                      "QUVAR Studio Interface With A L"},
                                           StringCase{"AbsentSerialNumber", 3, 64, LIBUSB_ERROR_PIPE, ""}),
                         ByName());

TEST_F(Bus, SeveralDevicesAtOnceOnlySomeSupported)
{
    struct Plugged {
        uint16_t vendor, product;
        const char* port;
        bool supported;
    };
    // 0x0084 and 0x0089 lie just outside the supported range on either side. The last row has a
    // product id within it but another vendor, so both parts of isSupported() are put to use.
    const std::vector<Plugged> devices{{0x7E51, 0x0085, "1", true},  {0x7E51, 0x0088, "2", true},
                                       {0x7E51, 0x0089, "3", false}, {0x7E51, 0x0084, "4", false},
                                       {0x20B1, 0x0086, "5", false}};
    for (const Plugged& p : devices) {
        DeviceDescription s;
        s.vendorId = p.vendor;
        s.productId = p.product;
        s.port = p.port;
        char name[32];
        std::snprintf(name, sizeof name, "device %04x:%04x", p.vendor, p.product);
        // The product string spells out the ids, so a reply that came from the wrong device can be
        // recognised below.
        s.product = std::string(name);
        bed.plug(s);
    }
    startLibusb();

    const std::vector<Listed> all = listDevices(false);
    EXPECT_EQ(all.size(), devices.size() + 1) << "with the root hub";
    EXPECT_EQ(supportedCount(), 2u);
    std::set<uint8_t> addresses;
    for (const Listed& l : all)
        addresses.insert(l.address);
    EXPECT_EQ(addresses.size(), all.size()) << "every device has its own address";

    // Each device answers for itself.
    for (const Listed& l : all) {
        // This is the vendor id of Linux root hubs. The hub was not plugged by this test and
        // carries no name of this form.
        if (l.descriptor.idVendor == 0x1d6b)
            continue;
        // Opens by address, because three of the five devices would not be found by the search for
        // a supported one.
        Handle h = openDevice(l.address);
        ASSERT_TRUE(h);
        int rc = 0;
        char name[32];
        std::snprintf(name, sizeof name, "device %04x:%04x", l.descriptor.idVendor, l.descriptor.idProduct);
        EXPECT_EQ(text(h.get(), 2, 64, &rc), name);
    }
}

// ---------------------------------------------------------------------------
// Transfers and the wire log

TEST_F(Bus, BothDirectionsAreLoggedByteForByte)
{
    Behaviour b;
    // The device starts in DFU mode, so no switch is needed: interface 0 takes the download, and
    // the log shows appearance 1 throughout.
    b.initialMode = Mode::Dfu;
    // 5000 is 0x1388, and the status reply carries it in three bytes, low byte first: 88 13 00.
    b.statusReply.pollTimeout = 5000;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);

    const Bytes block = pattern(64, 0x11);
    EXPECT_EQ(send(h.get(), 1 /*DNLOAD*/, 7, 0, block), 64);
    int rc = 0;
    // The six bytes are the status, three bytes of poll timeout, the state and a string index.
    EXPECT_EQ(receive(h.get(), 3 /*GETSTATUS*/, 0, 6, &rc), (Bytes{0x00, 0x88, 0x13, 0x00, dfuDNLOAD_IDLE, 0x00}));
    EXPECT_EQ(rc, 6);
    EXPECT_EQ(receive(h.get(), 5 /*GETSTATE*/, 0, 1, &rc), Bytes{dfuDNLOAD_IDLE});
    // A reply shorter than the host's buffer.
    EXPECT_EQ(receive(h.get(), 3, 0, 64, &rc).size(), 6u);

    const std::vector<Transfer> log = dev.transfers();
    // Four requests and four entries: claiming the interface does not show up as a transfer.
    ASSERT_EQ(log.size(), 4u);
    struct Expected {
        uint8_t type, request;
        uint16_t value, length;
        Bytes out, in;
    };
    // The expectations are plain numbers. In the last row wLength keeps the 64 bytes the host
    // asked for, while the logged data has the six that were sent.
    const Expected expected[] = {
        {kOut, 1, 7, 64, block, {}},
        {kIn, 3, 0, 6, {}, {0x00, 0x88, 0x13, 0x00, 0x05, 0x00}},
        {kIn, 5, 0, 1, {}, {0x05}},
        {kIn, 3, 0, 64, {}, {0x00, 0x88, 0x13, 0x00, 0x05, 0x00}},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i));
        EXPECT_EQ(log[i].setup.bmRequestType, expected[i].type);
        EXPECT_EQ(log[i].setup.bRequest, expected[i].request);
        EXPECT_EQ(log[i].setup.wValue, expected[i].value);
        EXPECT_EQ(log[i].setup.wIndex, 0);
        EXPECT_EQ(log[i].setup.wLength, expected[i].length);
        EXPECT_EQ(log[i].dataOut, expected[i].out);
        EXPECT_EQ(log[i].dataIn, expected[i].in);
        EXPECT_EQ(log[i].outcome, Outcome::Completed);
        EXPECT_EQ(log[i].appearance, 1);
        EXPECT_EQ(log[i].mode, Mode::Dfu);
    }
    // No zero-length block has ended the download, so the data counts as pending and not as a
    // completed image.
    EXPECT_EQ(dev.pendingImage(), block);
    EXPECT_EQ(dev.classTransfers().size(), 4u);
}

struct RefusalCase {
    const char* name;
    uint8_t type, request;
    uint16_t index, length;
    int result;
    Outcome outcome;
};

class Refusal : public Bus, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ReachesLibusbAsTheKernelWouldReport)
{
    const RefusalCase& c = GetParam();
    EmulatedDevice& dev = bed.plug();
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    // For a write these are zero bytes to send, for a read the room for the answer. control()
    // tells the two apart by the request type.
    Bytes data(c.length);
    EXPECT_EQ(control(h.get(), c.type, c.request, 0, c.index, data), c.result);
    const std::vector<Transfer> log = dev.transfers();
    // Refused requests are logged as well, with the outcome that says how they were refused.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].outcome, c.outcome);
    EXPECT_TRUE(log[0].dataIn.empty());
    // The device is still there and answers.
    int rc = 0;
    // The refusal must not have changed the state: a device in normal mode still answers appIDLE.
    EXPECT_EQ(receive(h.get(), 5, kDfuInterface, 1, &rc), Bytes{appIDLE});
}

// The default device has interfaces 0 to 2. A request to number 0 is refused by the device with a
// stall, while number 7 does not exist and gives a different outcome and a different libusb error.
INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, Refusal,
    ::testing::Values(RefusalCase{"DownloadInNormalMode", kOut, 1, kDfuInterface, 64, LIBUSB_ERROR_PIPE, Outcome::Stalled},
                      RefusalCase{"ClassRequestToAudioInterface", kIn, 5, 0, 1, LIBUSB_ERROR_PIPE, Outcome::Stalled},
                      RefusalCase{"ClassRequestToMissingInterface", kIn, 5, 7, 1, LIBUSB_ERROR_IO, Outcome::NotFound},
                      RefusalCase{"VendorRequest", 0xC0, 0x42, 0, 4, LIBUSB_ERROR_PIPE, Outcome::Stalled}),
    ByName());

TEST_F(Bus, TransfersFromOtherThreadsAllArriveInOrderPerThread)
{
    EmulatedDevice& dev = bed.plug();
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    const int perThread = 20;
    // One counter per thread: each thread writes to its own element, so the vector needs no lock.
    std::vector<int> failures(2, 0);
    // The wValue carries both thread and sequence number: request 5 of thread 1 is sent as 105.
    // This works as long as a thread sends no more than 100 requests.
    auto work = [&](int id) {
        for (int i = 0; i < perThread; ++i)
            if (send(h.get(), XMOS_REVERT_FACTORY, static_cast<uint16_t>(id * 100 + i), kDfuInterface) != 0)
                ++failures[static_cast<size_t>(id)];
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    // Checked in the main thread after both joins, when the counters are final.
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));

    std::vector<std::vector<int>> seen(2);
    for (const Transfer& t : dev.transfers()) {
        EXPECT_EQ(t.outcome, Outcome::Completed);
        // Undoes the encoding, so 105 goes to list 1 as 5. How the two threads interleave is left
        // open; what counts is the order within each list.
        seen[t.setup.wValue / 100].push_back(t.setup.wValue % 100);
    }
    std::vector<int> inOrder(perThread);
    for (int i = 0; i < perThread; ++i)
        inOrder[static_cast<size_t>(i)] = i;
    EXPECT_EQ(seen[0], inOrder);
    EXPECT_EQ(seen[1], inOrder);
}

TEST_F(Bus, HandlesAndClaimsAreTracked)
{
    EmulatedDevice& dev = bed.plug();
    startLibusb();
    EXPECT_EQ(dev.openHandles(), 0);
    Handle first = openDevice();
    Handle second = openDevice();
    // Both handles are open at the same time on one device; openDevice() picks the same supported
    // device twice.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(dev.openHandles(), 2);
    EXPECT_TRUE(dev.claimedInterfaces().empty());

    EXPECT_EQ(libusb_claim_interface(first.get(), 2), 0);
    EXPECT_EQ(libusb_claim_interface(second.get(), 0), 0);
    // Claims of both handles are reported together, in ascending order and not in the order they
    // were made: 2 was claimed before 0.
    EXPECT_EQ(dev.claimedInterfaces(), (std::vector<int>{0, 2}));
    EXPECT_EQ(libusb_claim_interface(second.get(), 2), LIBUSB_ERROR_BUSY) << "held by the other handle";
    EXPECT_EQ(libusb_release_interface(second.get(), 0), 0);
    EXPECT_EQ(dev.claimedInterfaces(), std::vector<int>{2});

    // A class request to an interface claims it, as the kernel does.
    int rc = 0;
    // The answer does not matter here, so `rc` is not looked at. What is tested is the claim that
    // the request leaves on interface 1.
    receive(second.get(), 5, 1, 1, &rc);
    EXPECT_EQ(dev.claimedInterfaces(), (std::vector<int>{1, 2}));

    // Closing gives back the handle and whatever it claimed, without releasing.
    first.reset();
    EXPECT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.openHandles() == 1; }, 5s));
    // Interface 2 went with the first handle, and interface 1 stays because the second handle
    // claimed it.
    EXPECT_EQ(dev.claimedInterfaces(), std::vector<int>{1});
    EXPECT_EQ(libusb_claim_interface(second.get(), 2), 0) << "free again";
    second.reset();
    EXPECT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.openHandles() == 0; }, 5s));
    EXPECT_TRUE(dev.claimedInterfaces().empty());
}

// ---------------------------------------------------------------------------
// Faults

struct RequestFaultCase {
    const char* name;
    Fault fault;
    uint8_t type, request;
    uint16_t length;
    unsigned timeout;
    int result;
    Outcome outcome;
    // Chooses the second half of the test: a working device afterwards, or one that has gone and
    // stays away.
    bool staysOnBus;
};

// By default the fault fires once, on the first matching request in either mode. A request of
// nullopt matches whatever comes. Fields needed by a single kind, such as replyLength or
// dfuStatus, are set by the caller on the result.
Fault fault(FaultKind kind, std::optional<uint8_t> request, int onMatch = 1, bool persistent = false,
            std::optional<Mode> mode = std::nullopt)
{
    Fault f;
    f.kind = kind;
    f.bRequest = request;
    f.onMatch = onMatch;
    f.persistent = persistent;
    f.mode = mode;
    return f;
}

class RequestFault : public Bus, public ::testing::WithParamInterface<RequestFaultCase> {};

TEST_P(RequestFault, FailsTheRequest)
{
    const RequestFaultCase& c = GetParam();
    // The short re-enumeration delay keeps the wait at the end brief, where the test has to
    // outlast it to show that the device does not return.
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, quick());
    dev.addFault(c.fault);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    Bytes data(c.length);
    // The time limit comes from the row: a request that is never answered takes all of it, so the
    // timeout rows use 200 ms instead of the usual 2000.
    EXPECT_EQ(control(h.get(), c.type, c.request, 0, kDfuInterface, data, c.timeout), c.result);
    const std::vector<Transfer> log = dev.transfers();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].outcome, c.outcome);
    EXPECT_EQ(log[0].setup.bRequest, c.request);

    // Afterwards: the device answers the next request, or has left the bus for good.
    int rc = 0;
    // GETSTATE is not the request of any row's fault, so its answer shows the state of the device
    // and not the fault again.
    const Bytes state = receive(h.get(), 5, kDfuInterface, 1, &rc);
    if (c.staysOnBus) {
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(state, Bytes{appIDLE});
        EXPECT_EQ(supportedCount(), 1u);
    } else {
        EXPECT_EQ(rc, LIBUSB_ERROR_NO_DEVICE);
        // The failed request may be ahead of libusb's device list, so the absence is waited for
        // before the bus is counted.
        EXPECT_TRUE(supportedCountBecomes(0));
        EXPECT_EQ(listDevices(false).size(), 1u) << "only the root hub is left";
        std::this_thread::sleep_for(400ms);  // longer than the device's re-enumeration delay
        EXPECT_EQ(supportedCount(), 0u);
        EXPECT_FALSE(dev.present());
    }
}

// Each kind fails in its own way: a stall becomes a pipe error, a vanished device NO_DEVICE, and
// an unanswered request a timeout whose log entry is Discarded. Stall and timeout are tried on a
// write and on a read.
INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, RequestFault,
    ::testing::Values(
        RequestFaultCase{"Stall", fault(FaultKind::Stall, XMOS_REVERT_FACTORY), kOut, XMOS_REVERT_FACTORY, 0,
                         kTimeoutMs, LIBUSB_ERROR_PIPE, Outcome::Stalled, true},
        RequestFaultCase{"StallOfAReadRequest", fault(FaultKind::Stall, DFU_GETSTATUS), kIn, DFU_GETSTATUS, 6,
                         kTimeoutMs, LIBUSB_ERROR_PIPE, Outcome::Stalled, true},
        RequestFaultCase{"Gone", fault(FaultKind::Gone, XMOS_REVERT_FACTORY), kOut, XMOS_REVERT_FACTORY, 0,
                         kTimeoutMs, LIBUSB_ERROR_NO_DEVICE, Outcome::NoDevice, false},
        RequestFaultCase{"Timeout", fault(FaultKind::Timeout, DFU_GETSTATUS), kIn, DFU_GETSTATUS, 6, 200,
                         LIBUSB_ERROR_TIMEOUT, Outcome::Discarded, true},
        RequestFaultCase{"TimeoutOfAWriteRequest", fault(FaultKind::Timeout, XMOS_REVERT_FACTORY), kOut,
                         XMOS_REVERT_FACTORY, 0, 200, LIBUSB_ERROR_TIMEOUT, Outcome::Discarded, true}),
    ByName());

struct ShortAnswerCase {
    const char* name;
    Fault fault;
    uint8_t type, request;
    uint16_t length;
    int result;
};

class ShortAnswer : public Bus, public ::testing::WithParamInterface<ShortAnswerCase> {};

TEST_P(ShortAnswer, ReachesLibusbAsAShortTransferAndTheNextOneIsWhole)
{
    const ShortAnswerCase& c = GetParam();
    Behaviour b = quick();
    b.initialMode = Mode::Dfu;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    dev.addFault(c.fault);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    // The faults fire once, so round 0 gets the short answer and round 1 the full one.
    // StatusOf1Byte expects 1 and then 6; DownloadTakenInPart expects 32 and then 64.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the faulty answer" : "the next answer");
        // The round seeds the pattern, so the two blocks differ. It also serves as wValue below,
        // the block number of a download.
        Bytes data = (c.type & 0x80) ? Bytes(c.length) : pattern(c.length, static_cast<uint8_t>(round));
        const int expected = round == 0 ? c.result : c.length;
        EXPECT_EQ(control(h.get(), c.type, c.request, static_cast<uint16_t>(round), 0, data), expected);
        // Only a read is cut to what arrived; for a write the vector keeps its length and says
        // nothing about the result.
        if (c.type & 0x80) {
            EXPECT_EQ(data.size(), static_cast<size_t>(expected));
        }
        // The status request goes between the blocks, as DFU prescribes, so that the device
        // accepts the second one.
        if (c.request == DFU_DNLOAD) {
            ASSERT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6).size(), 6u);
        }
    }
    // The device took every byte sent; only its report was short.
    if (c.request == DFU_DNLOAD) {
        // Two blocks of 64 give 128 bytes, although the first transfer reported 32.
        EXPECT_EQ(dev.pendingImage().size(), 2u * c.length);
    }
}

// Hits the first GETSTATUS only. The length is the number of bytes sent back in place of the usual
// six, and 0 gives an empty but successful answer.
Fault shortStatus(uint8_t bytes)
{
    Fault f = fault(FaultKind::ShortStatus, DFU_GETSTATUS);
    f.replyLength = bytes;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, ShortAnswer,
    ::testing::Values(ShortAnswerCase{"StatusOf0Bytes", shortStatus(0), kIn, DFU_GETSTATUS, 6, 0},
                      ShortAnswerCase{"StatusOf1Byte", shortStatus(1), kIn, DFU_GETSTATUS, 6, 1},
                      ShortAnswerCase{"StatusOf5Bytes", shortStatus(5), kIn, DFU_GETSTATUS, 6, 5},
                      ShortAnswerCase{"DownloadTakenInPart", fault(FaultKind::ShortData, DFU_DNLOAD), kOut,
                                      DFU_DNLOAD, 64, 32}),
    ByName());

struct MalformedCase {
    const char* name;
    // Changes a default description before it is plugged; whatever it leaves alone keeps answering
    // normally.
    std::function<void(DeviceDescription&)> spoil;
    int configResult;         // libusb_get_active_config_descriptor
    int interfaces;           // bNumInterfaces when the configuration is there
    int altSettingsOfFirst;   // num_altsetting of interface 0, when there is one
    int manufacturerResult;   // libusb_get_string_descriptor_ascii of index 1
};

class Malformed : public Bus, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, LibusbSeesWhatTheDeviceSends)
{
    const MalformedCase& c = GetParam();
    DeviceDescription description;
    c.spoil(description);
    bed.plug(description);
    startLibusb();
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        if (isSupported(d)) {
            // The pointer belongs to the list, so the list must stay until the device has been
            // opened and closed at the end.
            found = list[i];
            EXPECT_EQ(d.bNumConfigurations, description.configurations);
        }
    }
    ASSERT_NE(found, nullptr);
    libusb_config_descriptor* config = nullptr;
    EXPECT_EQ(libusb_get_active_config_descriptor(found, &config), c.configResult);
    // When an error is expected there is no configuration to look at, and the two interface counts
    // of the row are not used.
    if (c.configResult == 0 && config != nullptr) {
        EXPECT_EQ(config->bNumInterfaces, c.interfaces);
        // With no interfaces there is no element 0 to read.
        if (c.interfaces > 0) {
            EXPECT_EQ(config->interface[0].num_altsetting, c.altSettingsOfFirst);
        }
        libusb_free_config_descriptor(config);
    }
    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(found, &h), 0);
    unsigned char buffer[32];
    EXPECT_EQ(libusb_get_string_descriptor_ascii(h, 1, buffer, sizeof buffer), c.manufacturerResult);
    libusb_close(h);
    libusb_free_device_list(list, 1);
}

// The string rows spoil index 1 or the language table and leave the configuration at three
// interfaces. The configuration rows leave the strings alone, so the manufacturer still reads as
// QUVAR, 5 characters.
INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, Malformed,
    ::testing::Values(
        MalformedCase{"StringLongerThanItsData", [](DeviceDescription& s) { s.rawStrings[1] = {40, 0x03, 'Q', 0}; }, 0, 3, 1,
                      LIBUSB_ERROR_IO},
        MalformedCase{"StringOfOddLength", [](DeviceDescription& s) { s.rawStrings[1] = {5, 0x03, 'Q', 0, 'V'}; }, 0, 3, 1,
                      2},
        MalformedCase{"EmptyLanguageTable", [](DeviceDescription& s) { s.rawStrings[0] = {2, 0x03}; }, 0, 3, 1,
                      LIBUSB_ERROR_IO},
        MalformedCase{"ConfigurationWithoutInterfaces",
                      [](DeviceDescription& s) {
                          // Emptying the list keeps the description in step with the raw bytes,
                          // which are what the device sends.
                          s.interfaces.clear();
                          // A header and nothing after it: the total length is 9, and the
                          // interface count in byte 4 is 0.
                          s.rawConfiguration = Bytes{9, 0x02, 9, 0, 0, 1, 0, 0x80, 50};
                      },
                      0, 0, 0, 5},
        MalformedCase{"InterfaceWithoutAlternateSetting",
                      [](DeviceDescription& s) {
                          s.interfaces.clear();
                          // Byte 4 announces one interface, but the total length of 9 leaves no
                          // room for its descriptor.
                          s.rawConfiguration = Bytes{9, 0x02, 9, 0, 1, 1, 0, 0x80, 50};
                      },
                      0, 0, 0, 5},  // libusb keeps the interfaces it could read: none
        MalformedCase{"NoConfigurationAtAll", [](DeviceDescription& s) { s.configurations = 0; }, LIBUSB_ERROR_IO, 0, 0, 5}),
    ByName());

TEST_F(Bus, ErrorStatusFaultReportsTheStatusAndDfuError)
{
    Behaviour b;
    b.initialMode = Mode::Dfu;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    // Counts GETSTATUS requests, so the first block passes with status OK and the second one gets
    // the error.
    Fault f = fault(FaultKind::ErrorStatus, DFU_GETSTATUS, 2);
    f.dfuStatus = errVERIFY;
    dev.addFault(f);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);

    int rc = 0;
    EXPECT_EQ(send(h.get(), DFU_DNLOAD, 0, 0, pattern(64, 1)), 64);
    EXPECT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6, &rc), (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
    EXPECT_EQ(send(h.get(), DFU_DNLOAD, 1, 0, pattern(64, 2)), 64);
    EXPECT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6, &rc), (Bytes{errVERIFY, 0, 0, 0, dfuERROR, 0}));
    // The fault changes the state of the device and not just the reply: the next block is stalled,
    // and GETSTATE, which the fault does not match, reports dfuERROR too.
    EXPECT_EQ(send(h.get(), DFU_DNLOAD, 2, 0, pattern(64, 3)), LIBUSB_ERROR_PIPE) << "no download in dfuERROR";
    EXPECT_EQ(receive(h.get(), DFU_GETSTATE, 0, 1, &rc), Bytes{dfuERROR});
}

TEST_F(Bus, ClaimFaults)
{
    EmulatedDevice& dev = bed.plug();
    // Claims carry no request number, so the fault has none and counts claims instead.
    dev.addFault(fault(FaultKind::ClaimBusy, std::nullopt, 2));
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    // Does not count for the fault: the claim of interface 0 below is the first, and the one of
    // interface 2 the second.
    EXPECT_EQ(libusb_claim_interface(h.get(), 5), LIBUSB_ERROR_NOT_FOUND) << "no such interface";
    EXPECT_EQ(libusb_claim_interface(h.get(), 0), 0);
    EXPECT_EQ(libusb_claim_interface(h.get(), 2), LIBUSB_ERROR_BUSY) << "the second claim";
    // The same claim works now, as the fault fires once and the refused attempt left nothing held.
    EXPECT_EQ(libusb_claim_interface(h.get(), 2), 0);
    EXPECT_EQ(dev.claimedInterfaces(), (std::vector<int>{0, 2}));
}

TEST_F(Bus, RefusedOpenGivesAccessErrorUntilAllowed)
{
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, quick());
    startLibusb();
    dev.setOpenRefused(true);
    dropFileAccessOverride();
    int rc = 0;
    EXPECT_FALSE(openDevice(std::nullopt, &rc));
    EXPECT_EQ(rc, LIBUSB_ERROR_ACCESS);

    // The refusal holds for the device's next appearance too.
    dev.unplug();
    // Waiting for the absence first makes sure that the count of 1 below means the new appearance.
    ASSERT_TRUE(supportedCountBecomes(0));
    dev.replug();
    ASSERT_TRUE(supportedCountBecomes(1));
    // libusb listing the device is not enough; the test also waits until the device itself counts
    // as settled before it tries to open it.
    ASSERT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.settledOnBus(); }, 5s));
    EXPECT_FALSE(openDevice(std::nullopt, &rc));
    EXPECT_EQ(rc, LIBUSB_ERROR_ACCESS);

    // Takes effect on the device as it is, without another appearance.
    dev.setOpenRefused(false);
    Handle h = openDevice(std::nullopt, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(h);
    // One handle, so the refused attempts left none behind.
    EXPECT_EQ(dev.openHandles(), 1);
}

TEST_F(Bus, OpenRefusedInDfuModeOnlyFromTheSwitchOn)
{
    Behaviour how = quick();
    how.openRefusedInDfuMode = true;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, how);
    startLibusb();
    dropFileAccessOverride();
    int rc = 0;
    // Opening works in normal mode, which shows that the refusal is not yet in force before the
    // switch.
    Handle h = openDevice(std::nullopt, &rc);
    ASSERT_TRUE(h) << rc;
    EXPECT_EQ(send(h.get(), XMOS_RESET_INTO_DFU, 0, kDfuInterface), 0);
    h.reset();
    ASSERT_TRUE(supportedCountBecomes(0));
    ASSERT_TRUE(supportedCountBecomes(1));
    ASSERT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.settledOnBus(); }, 5s));
    EXPECT_EQ(dev.mode(), Mode::Dfu);
    EXPECT_FALSE(openDevice(std::nullopt, &rc));
    EXPECT_EQ(rc, LIBUSB_ERROR_ACCESS);
}

TEST_F(Bus, NeverReturnsKeepsTheDeviceAwayAfterTheMatchingRequestOnly)
{
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, quick());
    // Bound to the way back, so the switch into DFU mode below goes through and the device returns
    // once.
    dev.addFault(fault(FaultKind::NeverReturns, XMOS_RESET_FROM_DFU));
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    EXPECT_EQ(send(h.get(), XMOS_RESET_INTO_DFU, 0, kDfuInterface), 0);
    h.reset();
    ASSERT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.appearances() == 2 && d.present(); }, 5s))
        << "0xF2 does not match the fault";
    // The wait above looks at the device's own record; libusb may learn of the new appearance a
    // little later.
    ASSERT_TRUE(supportedCountBecomes(1));
    h = openDevice();
    ASSERT_TRUE(h);

    // In DFU mode the DFU interface is number 0.
    EXPECT_EQ(send(h.get(), XMOS_RESET_FROM_DFU, 0, 0), 0) << "the request itself is answered";
    h.reset();
    EXPECT_TRUE(supportedCountBecomes(0));
    std::this_thread::sleep_for(600ms);  // three times the re-enumeration delay
    EXPECT_EQ(supportedCount(), 0u);
    // The count still includes just the first start and the DFU mode, so the device did not come
    // and go unnoticed.
    EXPECT_EQ(dev.appearances(), 2);
    EXPECT_FALSE(dev.present());
}

// A device that answers the switch and stays, or leaves and comes back in
// normal mode: either way it is there in normal mode afterwards, after
// `appearances` appearances.
struct SwitchNotTakenCase {
    const char* name;
    FaultKind kind;
    int appearances;
};

class SwitchNotTaken : public Bus, public ::testing::WithParamInterface<SwitchNotTakenCase> {};

TEST_P(SwitchNotTaken, LeavesTheDeviceInNormalMode)
{
    const SwitchNotTakenCase& c = GetParam();
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, quick());
    dev.addFault(fault(c.kind, XMOS_RESET_INTO_DFU));
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    EXPECT_EQ(send(h.get(), XMOS_RESET_INTO_DFU, 0, kDfuInterface), 0) << "the request is answered";
    h.reset();
    // For the row that ignores the switch this holds at once, since the device never left. The
    // sleep that follows gives a late disappearance or a third appearance time to show.
    ASSERT_TRUE(dev.waitFor([&](const EmulatedDevice& d) { return d.appearances() == c.appearances && d.present(); },
                            5s));
    std::this_thread::sleep_for(400ms);  // twice the re-enumeration delay
    EXPECT_EQ(dev.appearances(), c.appearances);
    EXPECT_EQ(dev.mode(), Mode::Normal);
}

INSTANTIATE_TEST_SUITE_P(Faults, SwitchNotTaken,
                         ::testing::Values(SwitchNotTakenCase{"ignored", FaultKind::Ignored, 1},
                                           SwitchNotTakenCase{"returns_normal", FaultKind::ReturnsNormal, 2}),
                         ByName());

TEST_F(Bus, SecondDeviceAppearsAfterTheMatchingRequest)
{
    EmulatedDevice& dev = bed.plug();
    dev.addFault(fault(FaultKind::SecondDevice, XMOS_REVERT_FACTORY));
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    int rc = 0;
    receive(h.get(), DFU_GETSTATE, kDfuInterface, 1, &rc);
    EXPECT_EQ(rc, 1);
    // Time for a second device to turn up if GETSTATE had wrongly set off the fault.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(supportedCount(), 1u) << "GETSTATE does not match the fault";

    EXPECT_EQ(send(h.get(), XMOS_REVERT_FACTORY, 0, kDfuInterface), 0);
    ASSERT_TRUE(supportedCountBecomes(2));
    // The testbed lists the new device next to the one plugged by the test.
    ASSERT_EQ(bed.devices().size(), 2u);
    const std::vector<Listed> supported = listDevices(true);
    EXPECT_NE(supported[0].address, supported[1].address);
    // A set, because the order in which libusb lists the two devices is not part of what is
    // tested.
    std::set<std::string> serials;
    for (const Listed& l : supported) {
        Handle other = openDevice(l.address);
        ASSERT_TRUE(other);
        serials.insert(text(other.get(), l.descriptor.iSerialNumber, 64, &rc));
    }
    EXPECT_EQ(serials, (std::set<std::string>{"QV0086-000123", "QV-SECOND"}));
}

// Which of a series of requests a fault hits.
struct MatchCase {
    const char* name;
    Fault fault;
    std::vector<uint8_t> requests;  // XMOS_REVERT_FACTORY or DFU_GETSTATE, in this order
    std::string stalled;            // per request: 'x' stalled, '.' answered
};

// Passes on just the arguments it is given, so the defaults of fault() still apply: stallOn(F1, 1,
// false) leaves the mode open.
template <class... Args>
Fault stallOn(Args... args)
{
    return fault(FaultKind::Stall, args...);
}

class FaultMatching : public Bus, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(FaultMatching, FiresOnTheKthMatch)
{
    const MatchCase& c = GetParam();
    // The string has one character per request, so a row with unequal lengths could not match.
    ASSERT_EQ(c.requests.size(), c.stalled.size());
    EmulatedDevice& dev = bed.plug();
    dev.addFault(c.fault);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    std::string seen;
    for (uint8_t request : c.requests) {
        int rc = 0;
        if (request == DFU_GETSTATE)
            receive(h.get(), DFU_GETSTATE, kDfuInterface, 1, &rc);
        else
            rc = send(h.get(), request, 0, kDfuInterface);
        // Another error than a stall gives '?', which appears in no row and so fails the
        // comparison.
        seen += rc == LIBUSB_ERROR_PIPE ? 'x' : rc >= 0 ? '.' : '?';
    }
    EXPECT_EQ(seen, c.stalled);
    std::string logged;
    // The device's log must tell the same story as the host's result codes, request by request.
    for (const Transfer& t : dev.transfers())
        logged += t.outcome == Outcome::Stalled ? 'x' : '.';
    EXPECT_EQ(logged, c.stalled);
}

const uint8_t F1 = XMOS_REVERT_FACTORY;
const uint8_t ST = DFU_GETSTATE;

// Requests that do not match are not counted. In ThirdMatchOnce the F1 requests are at positions
// 0, 2, 4 and 5, so the third is at 4; in PersistentFromSecondMatch they are at 0, 2, 3 and 5, and
// all but the first stall.
INSTANTIATE_TEST_SUITE_P(
    EmulatedDevice, FaultMatching,
    ::testing::Values(MatchCase{"FirstMatchOnce", stallOn(F1, 1, false), {F1, F1, ST, F1}, "x..."},
                      MatchCase{"ThirdMatchOnce", stallOn(F1, 3, false), {F1, ST, F1, ST, F1, F1}, "....x."},
                      MatchCase{"PersistentFromSecondMatch", stallOn(F1, 2, true), {F1, ST, F1, F1, ST, F1},
                                "..xx.x"},
                      MatchCase{"AnyRequestSecond", stallOn(std::nullopt, 2, false), {ST, F1, ST}, ".x."},
                      MatchCase{"AnyRequestPersistent", stallOn(std::nullopt, 1, true), {ST, F1, ST}, "xxx"},
                      MatchCase{"OtherModeNeverFires", stallOn(F1, 1, true, Mode::Dfu), {F1, F1}, ".."},
                      MatchCase{"SameModeFires", stallOn(F1, 1, false, Mode::Normal), {F1, F1}, "x."}),
    ByName());

// ---------------------------------------------------------------------------
// Mode switches, re-enumeration and unplugging

TEST_F(Bus, WholeUpgradeThroughDfuModeAndBack)
{
    Behaviour b = quick();
    b.bcdDeviceAfterRestart = 0x0200;
    DeviceDescription dfu = dfuModeDescriptionOf(DeviceDescription{});
    // A product name of its own shows which of the two descriptions the device is using after each
    // switch.
    dfu.product = std::string("QUVAR DFU Loader");
    b.dfuModeDescription = dfu;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    startLibusb();

    std::vector<Listed> seen = listDevices(true);
    ASSERT_EQ(seen.size(), 1u);
    // Kept for comparison: an appearance is recognised as new by its address.
    const uint8_t normalAddress = seen[0].address;
    Handle h = openDevice();
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), kDfuInterface), 0);
    EXPECT_EQ(send(h.get(), XMOS_RESET_INTO_DFU, 0, kDfuInterface), 0);
    // The handle belongs to the appearance that is leaving; the device in DFU mode has to be
    // opened anew.
    h.reset();

    // Away, then back at a new address in DFU mode.
    ASSERT_TRUE(supportedCountBecomes(0));
    ASSERT_TRUE(supportedCountBecomes(1));
    seen = listDevices(true);
    const uint8_t dfuAddress = seen[0].address;
    EXPECT_NE(dfuAddress, normalAddress);
    EXPECT_EQ(seen[0].descriptor.idProduct, 0x0086);
    EXPECT_EQ(dev.mode(), Mode::Dfu);
    h = openDevice();
    ASSERT_TRUE(h);
    int rc = 0;
    EXPECT_EQ(text(h.get(), seen[0].descriptor.iProduct, 64, &rc), "QUVAR DFU Loader");
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(h.get()), &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 1);
    EXPECT_EQ(config->interface[0].altsetting[0].bInterfaceClass, 0xFE);
    EXPECT_EQ(config->interface[0].altsetting[0].bInterfaceProtocol, 2);
    libusb_free_config_descriptor(config);

    // The download: 64-byte blocks, each followed by GETSTATUS, ended by a zero-length block 0.
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    // Requests before the download, such as the switch into DFU mode, are in the log too. This
    // offset skips them.
    const size_t transfersBefore = dev.classTransfers().size();
    const Bytes image = pattern(64 * 5, 0x5A);
    for (size_t block = 0; block < 5; ++block) {
        const Bytes data(image.begin() + static_cast<long>(64 * block), image.begin() + static_cast<long>(64 * block + 64));
        ASSERT_EQ(send(h.get(), DFU_DNLOAD, static_cast<uint16_t>(block), 0, data), 64);
        ASSERT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6, &rc), (Bytes{OK, 0, 0, 0, dfuDNLOAD_IDLE, 0}));
    }
    // Five blocks have arrived, but without the zero-length one the device does not take the image
    // as complete.
    EXPECT_FALSE(dev.completedImage().has_value());
    EXPECT_EQ(send(h.get(), DFU_DNLOAD, 0, 0), 0);
    EXPECT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6, &rc).size(), 6u);
    ASSERT_TRUE(dev.completedImage().has_value());
    EXPECT_EQ(*dev.completedImage(), image);
    EXPECT_EQ(dev.completedDownloads(), 1);

    const std::vector<Transfer> download = dev.classTransfers();
    // Five blocks and the end of the transfer, each with its GETSTATUS: 6 * 2 = 12.
    ASSERT_EQ(download.size() - transfersBefore, 12u);
    for (size_t i = transfersBefore; i < download.size(); ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i));
        EXPECT_EQ(download[i].appearance, 2);
        EXPECT_EQ(download[i].mode, Mode::Dfu);
        // Counted from the offset, even entries are downloads and odd ones status requests.
        EXPECT_EQ(download[i].setup.bRequest, (i - transfersBefore) % 2 == 0 ? DFU_DNLOAD : DFU_GETSTATUS);
    }
    // Two entries after the start is the second block: number 1, with bytes 64 to 127 of the
    // image. The last entry but one is the zero-length download.
    EXPECT_EQ(download[transfersBefore + 2].setup.wValue, 1);
    EXPECT_EQ(download[transfersBefore + 2].dataOut, Bytes(image.begin() + 64, image.begin() + 128));
    EXPECT_EQ(download[download.size() - 2].setup.wLength, 0);

    // Out of DFU mode: back in normal operation with the new firmware's version.
    EXPECT_EQ(send(h.get(), XMOS_RESET_FROM_DFU, 0, 0), 0);
    h.reset();
    ASSERT_TRUE(supportedCountBecomes(0));
    ASSERT_TRUE(supportedCountBecomes(1));
    seen = listDevices(true);
    // The address is new again, not the one from before the upgrade, although the device is back
    // in normal mode.
    EXPECT_NE(seen[0].address, dfuAddress);
    EXPECT_NE(seen[0].address, normalAddress);
    EXPECT_EQ(seen[0].descriptor.bcdDevice, 0x0200);
    EXPECT_EQ(dev.mode(), Mode::Normal);
    // Normal, DFU and normal again.
    EXPECT_EQ(dev.appearances(), 3);
    h = openDevice();
    ASSERT_TRUE(h);
    EXPECT_EQ(text(h.get(), seen[0].descriptor.iProduct, 64, &rc), "QUVAR USB Audio 2.0");
    unsigned char wire[18];
    // The version is read over the wire as well, so the device's own answer and the descriptor
    // libusb read at enumeration must agree.
    ASSERT_EQ(libusb_get_descriptor(h.get(), LIBUSB_DT_DEVICE, 0, wire, sizeof wire), 18);
    EXPECT_EQ(wire[12] | (wire[13] << 8), 0x0200);
    EXPECT_EQ(receive(h.get(), DFU_GETSTATE, kDfuInterface, 1, &rc), Bytes{appIDLE});
}

TEST_F(Bus, DetachThenBusResetEntersDfuMode)
{
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, quick());
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    const uint8_t address = libusb_get_device_address(libusb_get_device(h.get()));
    EXPECT_EQ(libusb_reset_device(h.get()), 0) << "a reset without DETACH";
    // Longer than the re-enumeration delay of 200 ms, so a wrongly started switch would be visible
    // by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dev.appearances(), 1);
    EXPECT_EQ(dev.mode(), Mode::Normal);

    // In DETACH the wValue is the time in milliseconds the device waits for the reset that
    // completes the switch.
    EXPECT_EQ(send(h.get(), DFU_DETACH, 1000, kDfuInterface), 0);
    // The result is left unchecked because the device goes away on this reset; what counts is how
    // it comes back.
    libusb_reset_device(h.get());
    h.reset();
    ASSERT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.appearances() == 2 && d.present(); }, 5s));
    EXPECT_EQ(dev.mode(), Mode::Dfu);
    // A count of 1 could still be the old entry in libusb's list, so the address has to differ
    // too.
    ASSERT_TRUE(eventually([&] {
        const std::vector<Listed> l = listDevices(true);
        return l.size() == 1 && l[0].address != address;
    }));
}

// The flash-write time delays a DFU_DNLOAD with data and nothing else; the
// data still arrives. The time is a lower bound, which holds however loaded
// the machine is; the other requests take a small part of it.
TEST_F(Bus, DownloadTimeDelaysOnlyDownloadsWithData)
{
    Behaviour b;
    b.initialMode = Mode::Dfu;
    b.dnloadTime = 1s;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);

    struct Step {
        const char* name;
        uint8_t type, request;
        Bytes data;
        int result;
        bool waits;
    };
    const Step steps[] = {
        {"block 0", kOut, DFU_DNLOAD, pattern(64, 1), 64, true},
        {"status", kIn, DFU_GETSTATUS, Bytes(6), 6, false},
        {"block 1", kOut, DFU_DNLOAD, pattern(64, 2), 64, true},
        {"status", kIn, DFU_GETSTATUS, Bytes(6), 6, false},
        {"end of the transfer", kOut, DFU_DNLOAD, Bytes{}, 0, false},
        {"status", kIn, DFU_GETSTATUS, Bytes(6), 6, false},
    };
    uint16_t block = 0;
    for (const Step& step : steps) {
        // A copy, because control() may resize what it is given and the steps are constant.
        Bytes data = step.data;
        // Numbers the blocks 0 and 1; the end of the transfer and the status requests are sent
        // with 0 and do not advance the counter.
        const uint16_t value = step.request == DFU_DNLOAD && !data.empty() ? block++ : 0;
        const auto start = std::chrono::steady_clock::now();
        // The limit of 5000 ms leaves ample room for the 1 s a block takes.
        EXPECT_EQ(control(h.get(), step.type, step.request, value, 0, data, 5000), step.result) << step.name;
        const auto took = std::chrono::steady_clock::now() - start;
        if (step.waits)
            EXPECT_GE(took, 1s) << step.name;
        else
            EXPECT_LT(took, 1s) << step.name;
    }
    Bytes image = pattern(64, 1);
    const Bytes second = pattern(64, 2);
    image.insert(image.end(), second.begin(), second.end());
    // The completed image is an optional, so this fails as well if the download was never
    // completed.
    EXPECT_EQ(dev.completedImage(), image);
}

// The device's own record of its times, which the benchmarks read: each
// time on the bus and each ended download. The host's clock brackets what it
// caused; the device's delays are lower bounds, which hold however loaded the
// machine is.
TEST_F(Bus, TimesOnTheBusAndOfEachEndedDownloadAreRecorded)
{
    Behaviour b = quick();
    b.dnloadTime = 50ms;
    EmulatedDevice& dev = bed.plug(DeviceDescription{}, b);
    startLibusb();
    // The same clock the device's records use; otherwise the times could not be compared.
    const auto now = [] { return DeviceClock::now(); };
    int rc = 0;

    Handle h = openDevice();
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), kDfuInterface), 0);
    // Each pair of readings encloses one request, so a time the device notes while handling it
    // must lie between them.
    const auto beforeSwitch = now();
    EXPECT_EQ(send(h.get(), XMOS_RESET_INTO_DFU, 0, kDfuInterface), 0);
    const auto afterSwitch = now();
    h.reset();
    ASSERT_TRUE(supportedCountBecomes(0));
    ASSERT_TRUE(supportedCountBecomes(1));
    h = openDevice();
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);

    // Two blocks and the end of the transfer; then a download left unended.
    const auto beforeFirstBlock = now();
    ASSERT_EQ(send(h.get(), DFU_DNLOAD, 0, 0, pattern(64, 1)), 64);
    const auto afterFirstBlock = now();
    receive(h.get(), DFU_GETSTATUS, 0, 6, &rc);
    ASSERT_EQ(send(h.get(), DFU_DNLOAD, 1, 0, pattern(64, 2)), 64);
    receive(h.get(), DFU_GETSTATUS, 0, 6, &rc);
    ASSERT_EQ(send(h.get(), DFU_DNLOAD, 0, 0), 0);
    const auto beforeLastStatus = now();
    EXPECT_EQ(receive(h.get(), DFU_GETSTATUS, 0, 6, &rc).size(), 6u);
    const auto afterLastStatus = now();
    // Starts another download, which the way out of DFU mode cuts off before its zero-length
    // block. It must not appear among the ended ones.
    ASSERT_EQ(send(h.get(), DFU_DNLOAD, 0, 0, pattern(64, 3)), 64);
    receive(h.get(), DFU_GETSTATUS, 0, 6, &rc);
    EXPECT_EQ(send(h.get(), XMOS_RESET_FROM_DFU, 0, 0), 0);
    h.reset();
    ASSERT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.appearances() == 3 && d.present(); }, 5s));
    // The arrival time is a default time_point until it is set, which may be after the device
    // counts as present; the comparisons below need the real one.
    ASSERT_TRUE(eventually([&] { return dev.stays().back().arrived != DeviceClock::time_point{}; }));

    const std::vector<BusStay> stays = dev.stays();
    ASSERT_EQ(stays.size(), 3u);
    const Mode modes[] = {Mode::Normal, Mode::Dfu, Mode::Normal};
    for (size_t n = 0; n < stays.size(); ++n) {
        SCOPED_TRACE("stay " + std::to_string(n + 1));
        EXPECT_EQ(stays[n].appearance, static_cast<int>(n + 1));
        EXPECT_EQ(stays[n].mode, modes[n]);
        // The device is still on the bus in its third stay, so that one has no end.
        EXPECT_EQ(stays[n].left.has_value(), n < 2);
        if (n > 0 && stays[n - 1].left) {
            // Measures the gap between one stay's end and the next one's arrival. The delay is a
            // minimum, so there is no upper limit to check.
            EXPECT_GE(stays[n].arrived - *stays[n - 1].left, 200ms) << "off the bus its re-enumeration time";
        }
    }
    ASSERT_TRUE(stays[0].left && stays[1].left);
    EXPECT_GE(*stays[0].left, beforeSwitch);
    EXPECT_LE(*stays[0].left, afterSwitch) << "gone when the switch is answered";
    EXPECT_GE(*stays[1].left, afterLastStatus);

    const std::vector<DownloadSpan> downloads = dev.downloads();
    ASSERT_EQ(downloads.size(), 1u) << "only the ended download";
    EXPECT_EQ(downloads[0].appearance, 2);
    EXPECT_GE(downloads[0].began, beforeFirstBlock);
    EXPECT_LE(downloads[0].began, afterFirstBlock);
    // The download ends with the GETSTATUS after the zero-length block, not with that block
    // itself.
    EXPECT_GE(downloads[0].ended, beforeLastStatus);
    EXPECT_LE(downloads[0].ended, afterLastStatus);
    // Two blocks of 50 ms each; the zero-length block has no flash-write time.
    EXPECT_GE(downloads[0].ended - downloads[0].began, 100ms) << "both blocks' flash writes";
}

TEST_F(Bus, UnplugAndReplug)
{
    EmulatedDevice& dev = bed.plug();
    startLibusb();
    Handle h = openDevice();
    ASSERT_TRUE(h);
    const uint8_t address = libusb_get_device_address(libusb_get_device(h.get()));

    dev.unplug();
    EXPECT_FALSE(dev.present());
    ASSERT_TRUE(supportedCountBecomes(0));
    // The old handle is still a valid object after the device has gone. Requests through it fail,
    // and the device logs the attempt.
    EXPECT_EQ(send(h.get(), XMOS_REVERT_FACTORY, 0, kDfuInterface), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(dev.transfers().back().outcome, Outcome::NoDevice);
    h.reset();

    dev.replug();
    ASSERT_TRUE(supportedCountBecomes(1));
    // A replugged device gets a new address, which is how a host can tell it from the earlier
    // appearance.
    EXPECT_NE(listDevices(true)[0].address, address);
    EXPECT_EQ(dev.appearances(), 2);
    EXPECT_EQ(dev.mode(), Mode::Normal);
    h = openDevice();
    ASSERT_TRUE(h);
    EXPECT_EQ(send(h.get(), XMOS_REVERT_FACTORY, 0, kDfuInterface), 0);
    // The log runs on across appearances, and each entry says which one it belongs to.
    EXPECT_EQ(dev.transfers().back().appearance, 2);
}

// Processes of the same program on one bus, each watching the device on its
// own port: every one of them hears its device leave and come back, though
// their hotplug-event sockets have the same descriptor number.
TEST_F(Bus, EachOfSeveralProcessesSeesItsOwnDeviceComeBack)
{
    const int count = 4;
    for (int port = 1; port <= count; ++port) {
        DeviceDescription d;
        d.port = std::to_string(port);
        // The devices are plugged before the fork, so the child processes all find the same bus.
        bed.plug(d, quick());
    }
    // Created before the fork so that the children inherit it. Each sends one byte when it has
    // seen its device.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> children;
    for (int port = 1; port <= count; ++port) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path, so it does not run on into the parent's
        // part of the test or its cleanup. The codes are 2 and 3 for a failed start, 1 for a
        // device that did not return and 0 for success.
        if (child == 0) {
            // The address of the device on this process's port; 0 while it is away.
            auto addressOnPort = [port] {
                libusb_device** list = nullptr;
                const ssize_t n = libusb_get_device_list(nullptr, &list);
                uint8_t address = 0;
                for (ssize_t i = 0; i < n; ++i)
                    if (libusb_get_port_number(list[i]) == port)
                        address = libusb_get_device_address(list[i]);
                if (n >= 0)
                    libusb_free_device_list(list, 1);
                return address;
            };
            if (libusb_init(nullptr) != 0)
                _exit(2);
            const uint8_t first = addressOnPort();
            // The address is noted before the byte goes out; the parent unplugs after that, so a
            // new address can be told from the first.
            if (first == 0 || write(ready[1], "r", 1) != 1)
                _exit(3);
            const bool cameBack = eventually([&] {
                const uint8_t now = addressOnPort();
                // Being away does not have to be observed; a different address that is not 0
                // proves that the device left and returned.
                return now != 0 && now != first;
            }, 10s);
            _exit(cameBack ? 0 : 1);
        }
        children.push_back(child);
    }
    // With its own writing end closed, the parent's read returns 0 once no child holds one any
    // more, instead of blocking for good.
    close(ready[1]);
    for (int n = 0; n < count; ++n) {
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "a process did not start";
    }
    close(ready[0]);

    // The devices have all gone before the first one returns, so each child has the events of the
    // other ports mixed in with its own.
    for (EmulatedDevice* device : bed.devices())
        device->unplug();
    for (EmulatedDevice* device : bed.devices())
        device->replug();

    for (size_t n = 0; n < children.size(); ++n) {
        int status = 0;
        // Collects the children by process id, in port order, so the message below can name the
        // port.
        ASSERT_EQ(waitpid(children[n], &status, 0), children[n]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the process on port 1-" << n + 1 << " ended with status " << status;
    }
}

}  // namespace
