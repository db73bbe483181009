// The basic URL parser: one pass over the input through the standard's
// state machine.
//
// It walks bytes of well-formed UTF-8 rather than code points: every
// character the states look at is ASCII, and a non-ASCII code point is
// always either percent-encoded whole or copied whole, so both walks agree.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "code_points.hpp"
#include "errors.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"
#include "utf8/utf8.hpp"
#include "whatwg/url.hpp"

namespace whatwg {
namespace {

namespace errors = detail::errors;
using detail::append_encoded;
using detail::is_ascii_alpha;

// Caps both the raw input length and the estimated serialised length at 4294967295 bytes.
constexpr std::size_t kMaxUrlSize = std::numeric_limits<uint32_t>::max();
// at() returns this for indices out of range. Real bytes are read as unsigned char, 0 to 255, so
// none can equal it.
constexpr int kEof = -1;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The cast makes non-ASCII bytes compare high, so only 0x00 to 0x20 count, which are the C0
// controls and space.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Trims C0 controls and spaces at both ends and drops tabs and newlines.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // Trimming works on the raw bytes. After that, tabs, CR and LF are dropped anywhere in what
  // utf8::lossy yields, so "ht\ntp:" reads as "http:".
  std::string out;
  out.reserve(input.size());
  for (char c : utf8::lossy(input))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// "C:/x" and "C:" qualify, but "C:x" does not, because the byte after the letter pair must end a
// segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (detail::ascii_lower(a[i]) != detail::ascii_lower(b[i])) return false;
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

// The buffer keeps '.' as typed because the path set never encodes it, so only these literal and
// %2e spellings need matching.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// An upper bound of the serialised length, for refusing URLs past 4 GB.
std::size_t serialized_size(const Url& url) {
  // The 16 bytes cover ':' after the scheme, "//", the userinfo ':' and '@', ':' with up to five
  // port digits, '?', '#' and the "/." that href can add. Each path segment adds one byte for its
  // '/'.
  std::size_t size = url.scheme.size() + url.username.size() + url.password.size() + url.opaque_path.size() + 16;
  size += url.host ? url.host->size() : 0;
  size += url.query ? url.query->size() : 0;
  size += url.fragment ? url.fragment->size() : 0;
  for (const auto& segment : url.path) size += segment.size() + 1;
  return size;
}

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  // Before the loop's increment, a state may step pointer_ back by one to reprocess a character,
  // or set it to -1 to restart. The end of input arrives as kEof at pointer_ == size(). If a state
  // rewinds there, the loop goes on and the next state also gets kEof.
  Result<Url> run() {
    for (;; ++pointer_) {
      if (!step(at(pointer_))) return fail(error_);
      if (pointer_ >= size()) break;
    }
    // This is checked after parsing because encoding turns one byte into three, so the output can
    // pass the limit when the input did not.
    if (serialized_size(url_) > kMaxUrlSize) return fail(errors::kOverflow);
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  int at(std::ptrdiff_t i) const { return i >= 0 && i < size() ? static_cast<unsigned char>(input_[i]) : kEof; }
  // The input after the current character.
  std::string_view remaining() const {
    return pointer_ + 1 < size() ? input_.substr(static_cast<std::size_t>(pointer_ + 1)) : std::string_view();
  }
  // The input from the current character on.
  std::string_view rest() const {
    return pointer_ < size() ? input_.substr(static_cast<std::size_t>(pointer_)) : std::string_view();
  }

  bool failure(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Every scheme change goes through here, so special_ stays in step with the scheme, and is_slash
  // and the query encode set both read special_.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = url_.is_special();
  }

  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

  // Drops the last path segment, but never a file URL's drive letter.
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::NoScheme: return no_scheme(c);
      case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Relative: return relative(c);
      case State::RelativeSlash: return relative_slash(c);
      case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash: return file_slash(c);
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return true;
  }

  bool scheme_start(int c) {
    if (is_ascii_alpha(static_cast<char32_t>(c))) {
      buffer_ += detail::ascii_lower(static_cast<char>(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      --pointer_;
    }
    return true;
  }

  bool scheme(int c) {
    if (c != kEof && (detail::is_ascii_alphanumeric(static_cast<char32_t>(c)) || c == '+' || c == '-' || c == '.')) {
      buffer_ += detail::ascii_lower(static_cast<char>(c));
      return true;
    }
    if (c != ':') {
      // Not a scheme after all: read the input again as a relative URL.
      buffer_.clear();
      state_ = State::NoScheme;
      // Setting -1 lets the loop's increment restart at index 0. For "foo/bar", the parser reads
      // "foo", meets '/', and starts over in NoScheme.
      pointer_ = -1;
      return true;
    }
    set_scheme(std::move(buffer_));
    buffer_.clear();
    // A special scheme equal to the base's may be relative, as "http:x" is against an http base. A
    // non-special scheme followed by '/' skips that slash. Anything else, such as "mailto:x", gets
    // an opaque path.
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special_ && base_ && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special_) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Against an opaque-path base, only a fragment such as "#x" is accepted, and the result keeps
    // the base's path and query.
    if (!base_) return failure(errors::kRelativeWithoutBase);
    if (base_->has_opaque_path && c != '#') return failure(errors::kRelativeWithOpaqueBase);
    if (base_->has_opaque_path) {
      set_scheme(base_->scheme);
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else {
      state_ = base_->scheme == "file" ? State::File : State::Relative;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    // On "//" both slashes are consumed: ++pointer_ skips the second and the loop moves past it.
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::Relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool relative(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return true;
    }
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      url_.username = base_->username;
      url_.password = base_->password;
      url_.host = base_->host;
      url_.port = base_->port;
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  // "//" is not required. Otherwise the character is reprocessed in the ignore-slashes state, so
  // "http:h" still takes h as the host.
  bool special_authority_slashes(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining().starts_with('/'))
      ++pointer_;
    else
      --pointer_;
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      --pointer_;
    }
    return true;
  }

  // The first '@' flushes buffer_ into the username, or into the password after the first ':' ever
  // seen. A later '@' first prepends "%40" for the earlier one, so "a@b@h" gives username "a%40b"
  // and host "h".
  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                       EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return failure(errors::kEmptyHost);
      // With the delimiter at index p and L bytes buffered, pointer_ becomes p-L-1, so the
      // increment lands on p-L, the host's first byte.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 literal such as "[::1]".
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return failure(errors::kEmptyHost);
      if (!take_host(!special_)) return false;
      state_ = State::Port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
      --pointer_;
      if (special_ && buffer_.empty()) return failure(errors::kEmptyHost);
      if (!take_host(!special_)) return false;
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  // Parses the buffer as the URL's host and clears it.
  bool take_host(bool is_opaque) {
    auto parsed = detail::parse_host(buffer_, is_opaque);
    if (!parsed) return failure(std::move(parsed.error()));
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  // Leading zeros are accepted, so "0080" is 80. A byte that is neither a digit nor an authority
  // end fails, as in "h:8a".
  bool port(int c) {
    if (detail::is_ascii_digit(static_cast<char32_t>(c))) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (c != kEof && c != '/' && c != '?' && c != '#' && !(special_ && c == '\\'))
      return failure(errors::kInvalidPort);
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char digit : buffer_) {
        // The check after each digit stops the value before unsigned long could overflow, however
        // many digits follow.
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        if (value > 65535) return failure(errors::kInvalidPort);
      }
      const auto number = static_cast<uint16_t>(value);
      if (default_port(url_.scheme) == number)
        url_.port.reset();
      else
        url_.port = number;
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file(int c) {
    // A file URL always gets an engaged host, empty at first, so href always writes "//" for it.
    set_scheme("file");
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c != kEof) {
        url_.query.reset();
        // Input that starts with a drive letter, such as "C:/x", replaces the base path entirely.
        if (!starts_with_windows_drive_letter(rest()))
          shorten_path();
        else
          url_.path.clear();
        state_ = State::Path;
        --pointer_;
      }
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0]))
        url_.path.push_back(base_->path[0]);
    }
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/": the drive letter stays in the buffer for the path state.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::PathStart;
    } else {
      if (!take_host(!special_)) return false;
      if (url_.host == "localhost") url_.host = "";
      state_ = State::PathStart;
    }
    return true;
  }

  bool path_start(int c) {
    if (special_) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return true;
  }

  bool path(int c) {
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return true;
    }
    // If ".." or "." ends the path rather than a segment, an empty segment is added to keep the
    // trailing slash: "/a/.." gives [""], which serialises as "/".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
    return true;
  }

  // Only bytes outside printable ASCII are encoded, and '/' is kept as written.
  bool opaque_path(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A space right before the query or fragment is encoded, so that the
      // path still ends in it once those are removed.
      const std::string_view next = remaining();
      url_.opaque_path += next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      append_encoded(*url_.query, static_cast<unsigned char>(c),
                     special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return true;
  }

  // The fragment runs to the end of input, and a later '#' stays literal because the fragment set
  // does not encode it.
  bool fragment(int c) {
    if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
    return true;
  }

  // This views the string built in parse, which outlives run().
  std::string_view input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t pointer_ = 0;
  // The scheme, authority, host, port, file-host and path states share this scratch text, and each
  // clears it when handing it on.
  std::string buffer_;
  bool special_ = false;
  // These flags persist across '@' signs, so a later '@' keeps the earlier one and only the first
  // ':' splits userinfo.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string error_;
};

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
  if (input.size() > kMaxUrlSize) return fail(errors::kOverflow);
  const std::string text = preprocess(input);
  return Parser(text, base).run();
}

}  // namespace whatwg
