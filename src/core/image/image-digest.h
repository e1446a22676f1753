// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 of a firmware image's bytes: taken over the bytes that the checks
// read and again over the bytes that the download sends, so that a file
// changed in between is found before the transfer ends. The system's own
// library computes it (nettle on Linux, CNG on Windows).
#ifndef QUVAR_IMAGE_DIGEST_H
#define QUVAR_IMAGE_DIGEST_H

#include <array>
#include <cstddef>
#include <memory>

using ImageDigest = std::array<unsigned char, 32>;

class ImageHasher
{
public:
    ImageHasher();
    ~ImageHasher();
    ImageHasher(const ImageHasher&) = delete;
    ImageHasher& operator=(const ImageHasher&) = delete;

    void Update(const unsigned char* data, std::size_t length);
    // The digest of everything given so far; the hasher starts again empty.
    ImageDigest Finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

#endif
