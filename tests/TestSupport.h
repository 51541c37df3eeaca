// Shared by the test binaries: the Nettle oracle, message generators and a
// scratch directory that removes itself.
#pragma once

#include <nettle/md2.h>
#include <nettle/md4.h>
#include <nettle/md5.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/CryptoAPI.h"

namespace testsupport {

inline std::string Hex(const std::uint8_t* bytes, std::size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The digest text Nettle computes for data: an implementation independent of ours.
inline std::string OracleDigest(std::int32_t id, std::string_view data)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    std::uint8_t digest[16];
    switch (id) {
    case CryptoAPI::HASH_MD2: {
        md2_ctx ctx;
        md2_init(&ctx);
        md2_update(&ctx, data.size(), p);
        md2_digest(&ctx, sizeof digest, digest);
        break;
    }
    case CryptoAPI::HASH_MD4: {
        md4_ctx ctx;
        md4_init(&ctx);
        md4_update(&ctx, data.size(), p);
        md4_digest(&ctx, sizeof digest, digest);
        break;
    }
    case CryptoAPI::HASH_MD5: {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, data.size(), p);
        md5_digest(&ctx, sizeof digest, digest);
        break;
    }
    default:
        throw std::invalid_argument("no oracle for this id");
    }
    return Hex(digest, sizeof digest);
}

// n pseudo-random bytes, the same for the same seed.
inline std::string RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

using CryptoAPI::AlgorithmName;

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "md2-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes bytes to a file in this directory and returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const
    {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
        return file.string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
