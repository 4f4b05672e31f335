#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tamvid {

// The size of a regular file (0 for anything else); raises "Cannot open file %s" when
// it cannot be opened.
std::uint64_t fileSizeOf(const std::string &fileName);

// A file opened for a header probe, with its size (fileSizeOf), closed when it goes;
// raises "Cannot open file %s" with the system's reason when it cannot be opened.
class ProbeFile {
public:
    explicit ProbeFile(const std::string &fileName);
    ~ProbeFile();
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;
    std::FILE *get() const { return m_file; }
    std::uint64_t size() const { return m_size; }

private:
    std::FILE *m_file = nullptr;
    std::uint64_t m_size = 0;
};

} // namespace tamvid
