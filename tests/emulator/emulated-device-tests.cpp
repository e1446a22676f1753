#include <gtest/gtest.h>

#include <libusb.h>

#include "testbed.h"

using namespace emu;

TEST(Smoke, EnumerateOpenAndReadString)
{
    Testbed bed;
    EmulatedDevice& dev = bed.plug();
    ASSERT_EQ(libusb_init(nullptr), 0);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(nullptr, &list);
    ASSERT_EQ(n, 2);
    libusb_device_handle* h = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        if (d.idVendor == 0x7E51) {
            ASSERT_EQ(libusb_open(list[i], &h), 0);
        }
    }
    libusb_free_device_list(list, 1);
    ASSERT_NE(h, nullptr);
    unsigned char buf[64];
    int r = libusb_get_string_descriptor_ascii(h, 2, buf, sizeof buf);
    ASSERT_GT(r, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(r)), "QUVAR USB Audio 2.0");
    EXPECT_EQ(libusb_claim_interface(h, 2), 0);
    EXPECT_EQ(libusb_control_transfer(h, 0x21, 0xF2, 0, 2, nullptr, 0, 1000), 0);
    libusb_close(h);
    EXPECT_TRUE(dev.waitFor([](const EmulatedDevice& d) { return d.appearances() == 2 && d.present(); },
                            std::chrono::seconds(5)));
    EXPECT_EQ(dev.mode(), Mode::Dfu);
}
