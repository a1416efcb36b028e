#include "commands/commands.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
Status runList(const Client&, std::span<const std::string>, Output&) { return Error{"not implemented"}; }
Status runSearch(const Client&, std::span<const std::string>, Output&) { return Error{"not implemented"}; }
Status runGet(const Client&, std::span<const std::string>, Output&) { return Error{"not implemented"}; }
Status runStatus(const Client&, std::span<const std::string>, Output&) { return Error{"not implemented"}; }
Status runSubmit(const Client&, std::span<const std::string>, Output&) { return Error{"not implemented"}; }
Status runSummary(const Client&, std::span<const std::string>, Input&, Output&) { return Error{"not implemented"}; }
}  // namespace zol
