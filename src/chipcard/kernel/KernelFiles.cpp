/*
 * Serves the kernel's files from memory rather than disk. Contents come from the shipped data or,
 * per file, from an override directory read once at construction. A path block stores the
 * directory and each file name at fixed offsets, and path() rebuilds full paths from it. open()
 * matches a full path against those names and selects one buffer, which read(), seek() and size()
 * then serve through a single shared cursor.
 */
#include "KernelFiles.h"

#include "ShippedFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emv {

namespace {

constexpr const char *kDirectory = "static/";
constexpr const char *kNames[KernelFiles::FileCount] = {"kernel.app", "ca.pk", "card.blk",
                                                        "cert.blk", "emv.log"};
// The directory field spans bytes 0..26 and each 13-byte name field follows it: 27, 40, 53, 66,
// 79.
constexpr std::size_t kNameOffsets[KernelFiles::FileCount] = {27, 40, 53, 66, 79};
constexpr std::size_t kNameField = 13;
constexpr std::size_t kDirField = 27;
// Files the layer can open; the transaction log is never shipped.
constexpr int kOpenable = 4;

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

} // namespace

KernelFiles::KernelFiles(const std::string &overrideDir)
{
    m_content[KernelApp] = shippedKernelApp();
    m_content[CaPk] = shippedCaPk();
    // Present but empty, so these open successfully and yield no records.
    m_content[CardBlk] = std::vector<std::uint8_t>{};
    m_content[CertBlk] = std::vector<std::uint8_t>{};
    if (!overrideDir.empty()) {
        std::string dir = overrideDir;
        // Ensures the directory ends in a slash before names are appended.
        if (dir.back() != '/')
            dir += '/';
        for (int id = 0; id < FileCount; ++id) {
            if (auto file = readWholeFile(dir + kNames[id])) {
                m_content[id] = std::move(file);
                m_overridden[id] = true;
            }
        }
    }
    fillPathBlock();
}

void KernelFiles::fillPathBlock()
{
    m_pathBlock.fill(0);
    // Copies at most one byte less than each field, so every field keeps a terminating zero.
    std::memcpy(m_pathBlock.data(), kDirectory, std::min(std::strlen(kDirectory), kDirField - 1));
    for (int id = 0; id < FileCount; ++id)
        std::memcpy(m_pathBlock.data() + kNameOffsets[id], kNames[id],
                    std::min(std::strlen(kNames[id]), kNameField - 1));
}

std::string KernelFiles::path(FileId id) const
{
    const char *dir = m_pathBlock.data();
    const char *name = m_pathBlock.data() + kNameOffsets[id];
    return std::string(dir, strnlen(dir, kDirField)) + std::string(name, strnlen(name, kNameField));
}

bool KernelFiles::open(const std::string &fullPath)
{
    // State is reset first, so a failed open leaves no file selected and reads return 0.
    m_open = -1;
    m_position = 0;
    for (int id = 0; id < FileCount; ++id) {
        if (fullPath != path(FileId(id)))
            continue;
        // Ids 0..3 open whenever they have content; the last id opens only if the override
        // directory supplied it. The first path match decides the result.
        if ((id < kOpenable || m_overridden[id]) && m_content[id]) {
            m_open = id;
            return true;
        }
        return false;
    }
    return false;
}

std::size_t KernelFiles::size() const
{
    if (m_open < 0 || !m_content[m_open])
        return 0;
    return m_content[m_open]->size();
}

std::size_t KernelFiles::read(std::uint8_t *out, std::size_t n)
{
    if (m_open < 0)
        return 0;
    const auto &data = *m_content[m_open];
    // A cursor at or past the end yields zero bytes instead of reading out of range.
    const std::size_t count = std::min(n, data.size() - std::min(m_position, data.size()));
    if (count > 0)
        std::memcpy(out, data.data() + m_position, count);
    m_position += count;
    return count;
}

std::size_t KernelFiles::seek(long offset, int origin)
{
    // Origin 1 is relative to the cursor, 2 to the end and anything else to the start; the target
    // is clamped to 0..size(), and with no file open size() is 0.
    const long base = origin == 1 ? long(m_position) : origin == 2 ? long(size()) : 0;
    const long target = base + offset;
    m_position = std::size_t(std::clamp(target, 0L, long(size())));
    return m_position;
}

} // namespace emv
