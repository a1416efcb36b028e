// The HTTP and TLS libraries' messages, as causes of zol's failures.
#pragma once

#include <string>
#include <string_view>

namespace zol {

// message, as a cause in zol's own form: blanks and line ends at its end dropped, and its first
// letter in lower case, as zol's messages start, unless the first word is an initialism or a
// name with capitals inside it ("SSL certificate problem", "HTTP/2 stream 1", "OpenSSL
// SSL_connect"), which keep their letters.
std::string libraryCause(std::string_view message);

}  // namespace zol
