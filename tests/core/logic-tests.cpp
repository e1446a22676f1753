// SPDX-License-Identifier: GPL-3.0-or-later
// The program's logic that needs neither a window nor a device: the user texts
// of libusb codes, the identity texts, the image checks and the cutting of an
// image into DFU blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <libusb.h>
#include <wx/file.h>

#include "catalogue-formats.h"
#include "device-identity.h"
#include "firmware-image.h"
#include "image-digest.h"
#include "library-versions.h"
#include "usb-backend.h"
#include "usb-error-text.h"

namespace {

// A file name of this test process in the system's temporary folder.
std::string temporaryFile(const std::string& stem)
{
    return (std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + ".bin")).string();
}

struct FormatCase {
    const char* original;
    const char* translation;
    bool same;
};

class TranslatedFormats : public testing::TestWithParam<FormatCase> {};

// A translation is used only when it reads the arguments its original gives.
TEST_P(TranslatedFormats, AreTakenOnlyWhenTheyReadTheOriginalsArguments)
{
    EXPECT_EQ(SameFormats(GetParam().original, GetParam().translation), GetParam().same)
        << GetParam().original << " -> " << GetParam().translation;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslatedFormats,
    testing::Values(FormatCase{"%3u %%  %lu of %lu bytes", "%3u %%  %lu von %lu Bytes", true},
                    FormatCase{"%s (%lu bytes)", "%s (%lu octets)", true},
                    FormatCase{"Error Code: %i", "Fehlercode: %d", true},
                    FormatCase{"%.1f KiB/s", "%.2f Kio/s", true},
                    FormatCase{"%s and %i", "%2$i und %1$s", true},
                    FormatCase{"done.", "fertig.", true},
                    FormatCase{"%s (%lu bytes)", "%s%s%s%n", false},
                    FormatCase{"done.", "%s", false},
                    FormatCase{"No device found on port %s.", "Kein Gerät.", false},
                    FormatCase{"%lu of %lu", "%u von %u", false},
                    FormatCase{"%i seconds", "%s Sekunden", false},
                    FormatCase{"%s and %i", "%2$i und %3$s", false},
                    FormatCase{"%i", "%*i", false},
                    FormatCase{"%i%%", "%i%", false},
                    // Argument numbers no format reads: one that wraps around
                    // to 1, and one that would be counted up to.
                    FormatCase{"%s", "%4294967297$s", false},
                    FormatCase{"%i", "%*4294967297$i", false},
                    FormatCase{"%s", "%2000000000$s", false}));

// A compiled catalogue (.mo) of the entries in this machine's byte order, each
// text with bytes of its own, or with every entry pointing to the first
// entry's texts.
std::string catalogue(const std::vector<std::pair<std::string, std::string>>& entries, bool shareTexts)
{
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t textsStart = 28 + 16 * count;
    const auto word = [](std::string& out, std::uint32_t value) {
        out.append(reinterpret_cast<const char*>(&value), 4);
    };
    std::string tables[2], texts;
    std::uint32_t offset[2] = {};
    for (std::uint32_t n = 0; n < count; ++n)
        for (int table = 0; table < 2; ++table)
        {
            const std::string& text = table == 0 ? entries[n].first : entries[n].second;
            if (n == 0 || !shareTexts)
            {
                offset[table] = textsStart + static_cast<std::uint32_t>(texts.size());
                texts += text + '\0';
            }
            word(tables[table], static_cast<std::uint32_t>(text.size()));
            word(tables[table], offset[table]);
        }
    std::string mo;
    for (const std::uint32_t value : {0x950412deu, 0u, count, 28u, 28 + 8 * count, 0u, textsStart})
        word(mo, value);
    return mo + tables[0] + tables[1] + texts;
}

// Entries that all point to the same texts would make the checked copy of a
// catalogue its size times their number: such a catalogue is refused, the
// same entries with texts of their own are kept.
TEST(CatalogueCheck, RefusesEntriesThatShareTheirTexts)
{
    const std::vector<std::pair<std::string, std::string>> entries(
        2000, {std::string(500, 'x') + " %s", std::string(500, 'y') + " %s"});
    const std::string own = catalogue(entries, false);
    EXPECT_EQ(WithoutMismatchedFormats(own).size(), own.size());
    EXPECT_TRUE(WithoutMismatchedFormats(catalogue(entries, true)).empty());
}

struct ErrorCase {
    int code;
    const char* text;
};

class UsbErrorTexts : public testing::TestWithParam<ErrorCase> {};

TEST_P(UsbErrorTexts, SayWhatTheCodeMeans)
{
    EXPECT_EQ(UsbErrorText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UsbErrorTexts,
    testing::Values(ErrorCase{0, ""}, ErrorCase{LIBUSB_ERROR_IO, "An I/O error occured."},
                    ErrorCase{LIBUSB_ERROR_INVALID_PARAM, "Error Code: -2"},
                    ErrorCase{LIBUSB_ERROR_ACCESS, "You have insufficient permissions."},
                    ErrorCase{LIBUSB_ERROR_NO_DEVICE, "Device has been disconnected."},
                    ErrorCase{LIBUSB_ERROR_NOT_FOUND, "Error Code: -5"},
                    ErrorCase{LIBUSB_ERROR_BUSY, "Another program has already claimed the interface."},
                    ErrorCase{LIBUSB_ERROR_TIMEOUT, "Operation timed out."},
                    ErrorCase{LIBUSB_ERROR_PIPE, "Error Code: -9"},
                    ErrorCase{LIBUSB_ERROR_NO_MEM, "Memory allocation failure."},
                    ErrorCase{LIBUSB_ERROR_OTHER, "Error Code: -99"}, ErrorCase{7, "Error Code: 7"}),
    [](const testing::TestParamInfo<ErrorCase>& p) {
        return p.param.code < 0 ? "minus_" + std::to_string(-p.param.code) : std::to_string(p.param.code);
    });

// What to do about an error of the drivers bound to the device, by code and
// by the step it came at. The missing driver names both cures, UsbDk and
// WinUSB on the upgrade interface in both modes, and a request's failure
// says where it went; another program's hold says to close it and keeps the
// code, which the error's own sentence leaves out. Every other code gets no
// line, and only Windows shows any.
enum class Advice
{
    None,
    MissingDriver,
    RequestWithoutDriver,
    HeldElsewhere
};

struct AdviceCase
{
    int code;
    UsbStep step;
    Advice advice;
};

std::string AdviceCaseName(const testing::TestParamInfo<AdviceCase>& info)
{
    const char* const stepNames[] = {"open", "claim", "request"};
    return "minus_" + std::to_string(-info.param.code) + "_at_" + stepNames[static_cast<int>(info.param.step)];
}

class DriverAdviceTable : public testing::TestWithParam<AdviceCase> {};

TEST_P(DriverAdviceTable, SaysWhatToDoOnWindowsOnly)
{
    const AdviceCase& c = GetParam();
    const wxString advice = WindowsDriverAdvice(c.code, c.step);
    EXPECT_FALSE(advice.Contains("\n")) << advice;
    switch (c.advice)
    {
    case Advice::None:
        EXPECT_EQ(advice, "");
        break;
    case Advice::MissingDriver:
    case Advice::RequestWithoutDriver:
        EXPECT_TRUE(advice.Contains("install UsbDk")) << advice;
        EXPECT_TRUE(advice.Contains("put WinUSB on")) << advice;
        EXPECT_TRUE(advice.Contains("in normal and in DFU mode")) << advice;
        EXPECT_TRUE(advice.Contains("\"Device access on Windows\"")) << advice;
        EXPECT_EQ(advice.StartsWith("The request went to an interface"), c.advice == Advice::RequestWithoutDriver)
            << advice;
        break;
    case Advice::HeldElsewhere:
        EXPECT_EQ(advice, "Another program holds the device (Error Code: -3): close it, then try again.");
        break;
    }
#ifdef _WIN32
    EXPECT_EQ(DriverAdvice(c.code, c.step), advice);
#else
    EXPECT_EQ(DriverAdvice(c.code, c.step), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    CodesAndSteps, DriverAdviceTable,
    testing::Values(AdviceCase{LIBUSB_ERROR_NOT_SUPPORTED, UsbStep::Open, Advice::MissingDriver},
                    AdviceCase{LIBUSB_ERROR_NOT_SUPPORTED, UsbStep::Claim, Advice::MissingDriver},
                    AdviceCase{LIBUSB_ERROR_NOT_SUPPORTED, UsbStep::Request, Advice::RequestWithoutDriver},
                    AdviceCase{LIBUSB_ERROR_NOT_FOUND, UsbStep::Open, Advice::MissingDriver},
                    AdviceCase{LIBUSB_ERROR_NOT_FOUND, UsbStep::Claim, Advice::MissingDriver},
                    AdviceCase{LIBUSB_ERROR_NOT_FOUND, UsbStep::Request, Advice::RequestWithoutDriver},
                    AdviceCase{LIBUSB_ERROR_ACCESS, UsbStep::Open, Advice::HeldElsewhere},
                    AdviceCase{LIBUSB_ERROR_ACCESS, UsbStep::Claim, Advice::HeldElsewhere},
                    AdviceCase{LIBUSB_ERROR_ACCESS, UsbStep::Request, Advice::HeldElsewhere},
                    AdviceCase{LIBUSB_SUCCESS, UsbStep::Open, Advice::None},
                    AdviceCase{LIBUSB_SUCCESS, UsbStep::Request, Advice::None},
                    AdviceCase{LIBUSB_ERROR_BUSY, UsbStep::Claim, Advice::None},
                    AdviceCase{LIBUSB_ERROR_PIPE, UsbStep::Request, Advice::None},
                    AdviceCase{LIBUSB_ERROR_NO_DEVICE, UsbStep::Open, Advice::None},
                    AdviceCase{LIBUSB_ERROR_TIMEOUT, UsbStep::Request, Advice::None},
                    AdviceCase{LIBUSB_ERROR_IO, UsbStep::Request, Advice::None}),
    AdviceCaseName);

// On Windows libusb starts on UsbDk where it is installed and on its default
// backend otherwise (as under Wine, which has no UsbDk), and the version the
// About box and --version show names the one in use; a second start, as each
// new window makes, keeps it. Elsewhere the version names no backend.
TEST(UsbBackend, TheLibraryVersionNamesTheBackendOnWindowsOnly)
{
    const int started = StartUsb();
#ifdef _WIN32
    ASSERT_EQ(started, 0);
    const wxString backend = UsbBackendName();
    EXPECT_TRUE(backend == "UsbDk" || backend == "WinUSB") << backend;
    EXPECT_TRUE(UsbLibraryVersionText().EndsWith(" (" + backend + ")")) << UsbLibraryVersionText();
    ASSERT_EQ(StartUsb(), 0);
    EXPECT_EQ(UsbBackendName(), backend);
    libusb_exit(nullptr);
#else
    EXPECT_EQ(UsbBackendName(), "");
    EXPECT_FALSE(UsbLibraryVersionText().Contains("(")) << UsbLibraryVersionText();
#endif
    if (started == 0)
        libusb_exit(nullptr);
}

TEST(Identity, VersionTextTakesTheHighByteWholeAndTheLowNibbles)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0100, "1.0.0"}, {0x0123, "1.2.3"}, {0x1A05, "26.0.5"}, {0x0210, "2.1.0"}, {0xFFFF, "255.15.15"}};
    for (const auto& c : cases) {
        wxString version = "old";
        EXPECT_TRUE(FormatFirmwareVersion(c.first, version));
        EXPECT_EQ(version, c.second);
    }
    wxString untouched = "old";
    EXPECT_FALSE(FormatFirmwareVersion(0x0000, untouched));
    EXPECT_EQ(untouched, "old");
}

TEST(Identity, SupportedDevicesAndTheirIdText)
{
    EXPECT_FALSE(IsSupportedDevice(0x7E51, 0x0084));
    EXPECT_TRUE(IsSupportedDevice(0x7E51, 0x0085));
    EXPECT_TRUE(IsSupportedDevice(0x7E51, 0x0088));
    EXPECT_FALSE(IsSupportedDevice(0x7E51, 0x0089));
    EXPECT_FALSE(IsSupportedDevice(0x7E52, 0x0086));
    EXPECT_EQ(FormatVidPid(0x7E51, 0x0086), "0x7e51/0x0086");
}

// ------------------------------------------------------------ image checks

struct ImageCase {
    const char* name;
    size_t size;
    std::vector<uint8_t> trailerStart;  // the first trailer bytes, when the file has a trailer
    FirmwareCheckResult expected;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageChecks : public testing::TestWithParam<ImageCase> {
protected:
    std::string path = temporaryFile("quvar-image-check");
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_P(ImageChecks, RefuseWhatDoesNotFitTheDevice)
{
    const ImageCase& c = GetParam();
    std::vector<uint8_t> bytes(c.size, 0x5A);
    if (c.size >= 8)
        std::copy(c.trailerStart.begin(), c.trailerStart.end(), bytes.end() - 8);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    wxFile file(path, wxFile::read);
    ASSERT_TRUE(file.IsOpened());
    EXPECT_EQ(CheckFirmwareImage(file, 0x0086), c.expected);
    if (c.expected == FirmwareCheckResult::Ok) {
        EXPECT_EQ(file.Tell(), 0) << "the worker reads from the start";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageChecks,
    testing::Values(ImageCase{"empty", 0, {}, FirmwareCheckResult::InvalidFile},
                    ImageCase{"five_bytes", 5, {}, FirmwareCheckResult::InvalidFile},
                    ImageCase{"seven_bytes", 7, {}, FirmwareCheckResult::InvalidFile},
                    ImageCase{"trailer_only", 8, {0x00, 0x86}, FirmwareCheckResult::Ok},
                    ImageCase{"one_block", 64, {0x00, 0x86}, FirmwareCheckResult::Ok},
                    ImageCase{"block_and_a_byte", 65, {0x00, 0x86}, FirmwareCheckResult::Ok},
                    ImageCase{"thousand_bytes", 1000, {0x00, 0x86}, FirmwareCheckResult::Ok},
                    ImageCase{"low_byte_first", 1000, {0x86, 0x00}, FirmwareCheckResult::WrongDeviceId},
                    ImageCase{"other_model", 1000, {0x00, 0x87}, FirmwareCheckResult::WrongDeviceId}),
    [](const testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

TEST(ImageChecksClosedDevice, NoImageFitsTheProductIdOfAClosedDevice)
{
    // A closed device reads product ID 0; a trailer that names product 0
    // must not match it, nor must any other.
    const std::string path = temporaryFile("quvar-image-closed");
    for (const uint8_t high : {uint8_t{0x00}, uint8_t{0x86}}) {
        std::vector<uint8_t> bytes(64, 0x00);
        bytes[56] = high;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        wxFile file(path, wxFile::read);
        ASSERT_TRUE(file.IsOpened());
        EXPECT_EQ(CheckFirmwareImage(file, 0), FirmwareCheckResult::WrongDeviceId) << int(high);
    }
    std::remove(path.c_str());
}

TEST(ImageChecksTrailer, OnlyTheExactProductInHighByteFirstOrderPasses)
{
    const std::string path = "/tmp/quvar-image-trailer-" + std::to_string(getpid()) + ".bin";
    struct Trailer {
        const char* name;
        int offset;       // from the device's product ID
        bool swapped;     // low byte first
        bool passes;
    };
    const Trailer trailers[] = {{"exact", 0, false, true},       {"one_below", -1, false, false},
                                {"one_above", +1, false, false}, {"swapped", 0, true, false},
                                {"next_block", +0x100, false, false}};
    for (int product = 0x0085; product <= 0x0088; ++product) {
        for (const Trailer& t : trailers) {
            for (size_t size = 1; size <= 9; ++size) {
                SCOPED_TRACE(std::string(t.name) + ", product " + std::to_string(product) + ", " +
                             std::to_string(size) + " bytes");
                const int named = product + t.offset;
                std::vector<uint8_t> bytes(size, 0xA5);
                if (size >= 8) {
                    bytes[size - 8] = static_cast<uint8_t>(t.swapped ? named & 0xFF : named >> 8);
                    bytes[size - 7] = static_cast<uint8_t>(t.swapped ? named >> 8 : named & 0xFF);
                }
                std::ofstream(path, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
                wxFile file(path, wxFile::read);
                ASSERT_TRUE(file.IsOpened());
                const FirmwareCheckResult expected = size < 8   ? FirmwareCheckResult::InvalidFile
                                                     : t.passes ? FirmwareCheckResult::Ok
                                                                : FirmwareCheckResult::WrongDeviceId;
                EXPECT_EQ(CheckFirmwareImage(file, product), expected);
            }
        }
    }
    std::remove(path.c_str());
}

TEST(ImageChecks4GiB, AFileOf4GiBIsRefusedNotCut)
{
    const std::string path = temporaryFile("quvar-image-4g");
    {
        std::ofstream(path, std::ios::binary) << "x";
    }
    // Sparse: the 32-bit size of this file would be 8, and its trailer would fit.
    std::filesystem::resize_file(path, 0x100000008ULL);
    {
        wxFile file(path, wxFile::read_write);
        file.Seek(-8, wxFromEnd);
        const unsigned char trailer[2] = {0x00, 0x86};
        file.Write(trailer, 2);
    }
    wxFile file(path, wxFile::read);
    EXPECT_EQ(CheckFirmwareImage(file, 0x0086), FirmwareCheckResult::TooLarge);
    std::remove(path.c_str());
}

TEST(ImageChecksUnopened, AFileThatDidNotOpenIsReportedAsSuch)
{
    wxFile file;
    EXPECT_EQ(CheckFirmwareImage(file, 0x0086), FirmwareCheckResult::OpenFailed);
    EXPECT_EQ(FirmwareCheckLogLine(FirmwareCheckResult::OpenFailed), "Error: Failed to open input data file.");
    EXPECT_EQ(FirmwareCheckLogLine(FirmwareCheckResult::InvalidFile), "Error: Invalid file.");
    EXPECT_EQ(FirmwareCheckLogLine(FirmwareCheckResult::WrongDeviceId),
              "Error: Wrong device ID. This firmware file wasn't designed for this device.");
    EXPECT_EQ(FirmwareCheckLogLine(FirmwareCheckResult::Ok), "");
}

// What the checks approve is what they read: the length and the SHA-256 of
// the whole file (a known digest, so a wrong hash or a missed chunk shows).
TEST(ImageChecksApproval, LengthAndDigestOfTheBytesRead)
{
    const std::string path = temporaryFile("quvar-image-digest");
    // "abc" padded to a whole chunk and a partial one, with a trailer for 0x0086.
    std::vector<uint8_t> bytes(FIRMWARE_READ_CHUNK + 100, 0x61);
    bytes[bytes.size() - 8] = 0x00;
    bytes[bytes.size() - 7] = 0x86;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    wxFile file(path, wxFile::read);
    ApprovedImage approved;
    ASSERT_EQ(CheckFirmwareImage(file, 0x0086, &approved), FirmwareCheckResult::Ok);
    EXPECT_EQ(approved.length, bytes.size());
    EXPECT_EQ(file.Tell(), 0);
    ImageHasher hasher;
    hasher.Update(bytes.data(), 10);
    hasher.Update(bytes.data() + 10, bytes.size() - 10);
    EXPECT_EQ(approved.digest, hasher.Finish());
    // SHA-256 of "abc", the standard's own example.
    const unsigned char abc[] = {'a', 'b', 'c'};
    hasher.Update(abc, 3);
    const ImageDigest known = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                               0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                               0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(hasher.Finish(), known);
    std::remove(path.c_str());
}

#ifndef _WIN32
// A name that is no regular file is refused without waiting: a FIFO would
// block an ordinary open until a writer came.
TEST(ImageOpen, AFifoOrADirectoryIsRefusedAtOnce)
{
    const std::string fifo = temporaryFile("quvar-image-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    wxFile file;
    EXPECT_EQ(OpenFirmwareImage(file, std::string(fifo)), FirmwareCheckResult::InvalidFile);
    EXPECT_FALSE(file.IsOpened());
    std::remove(fifo.c_str());
    EXPECT_EQ(OpenFirmwareImage(file, std::string("/tmp")), FirmwareCheckResult::InvalidFile);
    EXPECT_EQ(OpenFirmwareImage(file, std::string("/nonexistent/x.bin")), FirmwareCheckResult::OpenFailed);
    // A name whose bytes are not UTF-8 opens as given.
    const std::string latin = temporaryFile("quvar-lat\xfc");
    std::ofstream(latin, std::ios::binary) << "x";
    EXPECT_EQ(OpenFirmwareImage(file, latin), FirmwareCheckResult::Ok);
    EXPECT_TRUE(file.IsOpened());
    file.Close();
    std::remove(latin.c_str());
}
#endif

// ---------------------------------------------------------- block cutting

TEST(Blocks, WholeBlocksAndAPaddedRest)
{
    struct {
        uint32_t length, whole, rest;
    } cases[] = {{8, 0, 8}, {63, 0, 63}, {64, 1, 0}, {65, 1, 1}, {1000, 15, 40}, {64 * 65537, 65537, 0}};
    for (const auto& c : cases) {
        const FirmwareBlockLayout layout = LayoutFirmwareBlocks(c.length);
        EXPECT_EQ(layout.wholeBlocks, c.whole) << c.length;
        EXPECT_EQ(layout.remainder, c.rest) << c.length;
    }
}

// Files of a part of a chunk, a whole chunk, a chunk and a block and several
// chunks with a partial last block: every block holds exactly the file's
// bytes, the last one padded with zeros, and nothing is read past the end.
TEST(Blocks, ReaderHandsOutTheFileBlockByBlockAcrossChunksThenRefusesMore)
{
    const size_t lengths[] = {100, FIRMWARE_READ_CHUNK, FIRMWARE_READ_CHUNK + 64, 3 * FIRMWARE_READ_CHUNK + 36};
    for (const size_t length : lengths) {
        const std::string path = temporaryFile("quvar-blocks");
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(length));
        wxFile file(path, wxFile::read);
        FirmwareBlockReader reader(file);
        const FirmwareBlockLayout layout = LayoutFirmwareBlocks(static_cast<uint32_t>(length));
        unsigned char block[64];
        for (uint32_t n = 0; n < layout.wholeBlocks; ++n) {
            std::memset(block, 0xEE, sizeof block);
            ASSERT_EQ(reader.Read(block, 64), 64) << length << " bytes, block " << n;
            ASSERT_TRUE(std::equal(block, block + 64, bytes.begin() + n * 64)) << length << " bytes, block " << n;
        }
        if (layout.remainder != 0) {
            std::memset(block, 0xEE, sizeof block);
            ASSERT_EQ(reader.Read(block, layout.remainder), static_cast<int>(layout.remainder)) << length;
            EXPECT_TRUE(std::equal(block, block + layout.remainder, bytes.begin() + layout.wholeBlocks * 64)) << length;
            EXPECT_TRUE(std::all_of(block + layout.remainder, block + 64, [](unsigned char b) { return b == 0; }))
                << length;
        }
        // The file has ended: no block of zeros stands in for data that is not there.
        EXPECT_EQ(reader.Read(block, 64), -1) << length;
        EXPECT_EQ(reader.Read(block, 1), -1) << length;
        std::remove(path.c_str());
    }
}

}  // namespace
