#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emv {

// The kernel's five parameter files and its small read-only file layer. The
// contents are built into the program; a deployment may name a folder whose
// files of the same names replace the built-in ones (used for test CA keys).
class KernelFiles
{
public:
    enum FileId { KernelApp, CaPk, CardBlk, CertBlk, EmvLog, FileCount };
    static constexpr std::size_t kPathBlockSize = 92;
    static constexpr std::size_t kAppRecordSize = 670;
    static constexpr std::size_t kCaRecordSize = 288;
    static constexpr std::size_t kListRecordSize = 12;
    static constexpr std::size_t kLogRecordSize = 16;

    explicit KernelFiles(const std::string &overrideDir = {});

    // Fills the 92-byte path block: directory at 0, 13-byte names at 27, 40, 53, 66, 79.
    void fillPathBlock();
    const std::array<char, kPathBlockSize> &pathBlock() const { return m_pathBlock; }
    // Directory joined with the file's name from the path block.
    std::string path(FileId id) const;

    // Opens the file whose full path matches; there is one read position.
    bool open(const std::string &path);
    void close() { m_open = -1; }
    // Copies up to n bytes from the position and advances it.
    std::size_t read(std::uint8_t *out, std::size_t n);
    // origin 0 start, 1 current, 2 end; the result is clamped to 0 .. size.
    std::size_t seek(long offset, int origin);
    std::size_t position() const { return m_position; }
    std::size_t size() const;

    // Whole content of a file, or nothing when it is absent.
    const std::optional<std::vector<std::uint8_t>> &content(FileId id) const
    {
        return m_content[id];
    }

private:
    std::array<char, kPathBlockSize> m_pathBlock{};
    std::array<std::optional<std::vector<std::uint8_t>>, FileCount> m_content;
    std::array<bool, FileCount> m_overridden{};
    int m_open = -1;
    std::size_t m_position = 0;
};

} // namespace emv
