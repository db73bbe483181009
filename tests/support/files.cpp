#include "support/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // A regular file is read into a string of its size at once: the tests read images of 64 MiB,
    // and growing a stream's buffer and copying it out cost more than the reading.
    std::error_code ec;
    if (const auto size = std::filesystem::file_size(path, ec); !ec) {
        std::string text(size, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.gcount() == static_cast<std::streamsize>(text.size()) && in.peek() == std::char_traits<char>::eof())
            return text;
        in.clear();
        in.seekg(0);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> read_nul_separated(const std::filesystem::path& path) {
    std::string text = read_file(path);
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace testsupport
