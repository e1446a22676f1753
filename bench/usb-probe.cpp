// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny preload library that marks the download phase of any libusb program
// (the tool, the bare loop, dfu-util) from inside that program: it wraps
// libusb_control_transfer, notes the time and the process's CPU time at the
// first DFU_DNLOAD that carries data and when the DFU_GETSTATUS after the
// zero-length DFU_DNLOAD returns, counts the requests in between, and writes
// one line to the file named by QUVAR_PROBE_OUT:
//
//   start_ns cpu_start_us end_ns cpu_end_us dnloads getstatus others between_ns betweens
//
// between_ns sums the times from each DFU_GETSTATUS's return to the program's
// next request, betweens counts them: the program's own time between two
// blocks, which the device waits for.
//
// Times are CLOCK_MONOTONIC, comparable between processes. Where several
// processes download at once, QUVAR_PROBE_OUT ending in ".%p" gives each its
// own file: the %p becomes the process ID.
//
// A program that wants to know when each block was confirmed passes an array
// to quvar_probe_note_status_times (found with dlsym): the probe writes the
// time each DFU_GETSTATUS of the phase returned into it, the n-th (from 0)
// confirming block n + 1.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench-clock.h"

struct libusb_device_handle;

namespace {

using ControlTransfer = int (*)(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                                uint16_t, unsigned int);

// One download at a time, on whichever thread sends it.
struct Marks {
    std::atomic<bool> started{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> ended{false};
    long long startNs = 0, startCpu = 0, endNs = 0, endCpu = 0;
    std::atomic<long> dnloads{0}, getstatus{0}, others{0};
    // Where the DFU_GETSTATUS return times go, if anywhere.
    std::atomic<long long*> statusTimes{nullptr};
    std::atomic<long> statusTimesCount{0}, statusReturned{0};
    // When the last DFU_GETSTATUS of the phase returned (0: none yet), and
    // the sum and number of the times from there to the next request.
    long long statusReturnedNs = 0, betweenNs = 0;
    long betweens = 0;
} marks;

void writeMarks()
{
    const char* given = std::getenv("QUVAR_PROBE_OUT");
    if (given == nullptr)
        return;
    std::string path = given;
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "%p") == 0)
        path.replace(path.size() - 2, 2, std::to_string(getpid()));
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fprintf(out, "%lld %lld %lld %lld %ld %ld %ld %lld %ld\n", marks.startNs, marks.startCpu, marks.endNs,
                     marks.endCpu, marks.dnloads.load(), marks.getstatus.load(), marks.others.load(), marks.betweenNs,
                     marks.betweens);
        std::fclose(out);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void quvar_probe_note_status_times(long long* times, long count)
{
    marks.statusTimesCount = count;
    marks.statusTimes = times;
}

extern "C" __attribute__((visibility("default"))) int libusb_control_transfer(
    libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
    unsigned char* data, uint16_t length, unsigned int timeout)
{
    static const ControlTransfer real =
        reinterpret_cast<ControlTransfer>(dlsym(RTLD_NEXT, "libusb_control_transfer"));
    const bool dnload = requestType == 0x21 && request == 0x01;
    const bool getstatus = requestType == 0xA1 && request == 0x03;
    if (dnload && length > 0 && !marks.started.load()) {
        marks.startNs = bench::nowNs();
        marks.startCpu = bench::processCpuUs();
        marks.started = true;
    }
    const bool inPhase = marks.started.load() && !marks.ended.load();
    if (inPhase && marks.statusReturnedNs != 0) {
        marks.betweenNs += bench::nowNs() - marks.statusReturnedNs;
        ++marks.betweens;
        marks.statusReturnedNs = 0;
    }
    if (inPhase) {
        if (dnload)
            ++marks.dnloads;
        else if (getstatus)
            ++marks.getstatus;
        else
            ++marks.others;
    }
    const int result = real(handle, requestType, request, value, index, data, length, timeout);
    if (inPhase && getstatus) {
        const long n = marks.statusReturned++;
        const long long returned = bench::nowNs();
        if (long long* times = marks.statusTimes.load(); times != nullptr && n < marks.statusTimesCount.load())
            times[n] = returned;
        marks.statusReturnedNs = returned;
    }
    if (inPhase && dnload && length == 0)
        marks.ending = true;
    else if (inPhase && getstatus && marks.ending.load()) {
        marks.endNs = bench::nowNs();
        marks.endCpu = bench::processCpuUs();
        marks.ended = true;
        writeMarks();
    }
    return result;
}
