// SPDX-License-Identifier: GPL-3.0-or-later
#include "image-digest.h"

#include <nettle/sha2.h>

// Computes the SHA-256 of image bytes given in pieces: each Update adds to the one context, and
// Finish reads the digest out of it.
struct ImageHasher::State
{
    sha256_ctx context;
};

ImageHasher::ImageHasher() : state(new State)
{
    // new State leaves the context's fields unset.
    sha256_init(&state->context);
}

ImageHasher::~ImageHasher() = default;

void ImageHasher::Update(const unsigned char* data, std::size_t length)
{
    sha256_update(&state->context, length, data);
}

ImageDigest ImageHasher::Finish()
{
    ImageDigest digest{};
    // nettle starts the context again after a digest.
    sha256_digest(&state->context, digest.size(), digest.data());
    return digest;
}
