// SPDX-License-Identifier: GPL-3.0-or-later
#include "image-digest.h"

#include <cstdlib>

#include <windows.h>
#include <bcrypt.h>

struct ImageHasher::State
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace
{

// SHA-256 is part of every Windows the program runs on; a failure here is a
// broken system, and an image whose bytes can't be compared must never be
// sent.
void Require(NTSTATUS status)
{
    if (!BCRYPT_SUCCESS(status))
        std::abort();
}

} // namespace

ImageHasher::ImageHasher() : state(new State)
{
    Require(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    Require(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

ImageHasher::~ImageHasher()
{
    BCryptDestroyHash(state->hash);
    BCryptCloseAlgorithmProvider(state->algorithm, 0);
}

void ImageHasher::Update(const unsigned char* data, std::size_t length)
{
    while (length > 0)
    {
        const ULONG part = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        Require(BCryptHashData(state->hash, const_cast<PUCHAR>(data), part, 0));
        data += part;
        length -= part;
    }
}

ImageDigest ImageHasher::Finish()
{
    ImageDigest digest{};
    Require(BCryptFinishHash(state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // A finished hash object takes no more data: a new one for the next digest.
    BCryptDestroyHash(state->hash);
    state->hash = nullptr;
    Require(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
    return digest;
}
