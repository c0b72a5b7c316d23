#include "base/json.h"

namespace vesk {

namespace {

// Builds the value like the library's own parser, but stops at the first
// array or object that would nest deeper than the limit. The parser itself
// keeps its nesting on the heap, so only what comes after it recurses.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& result, std::size_t max_depth) : dom_(result, /*allow_exceptions=*/false), max_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

  bool failed() const { return too_deep_ || dom_.is_errored(); }

 private:
  bool enter() {
    if (++depth_ <= max_) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::size_t max_depth) {
  // The library's reader stops at a NUL as if the text ended there, which
  // would accept "{}\0anything". JSON never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json value;
  DepthLimitedBuilder builder(value, max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || builder.failed()) return std::nullopt;
  return value;
}

std::optional<std::string> compact_json(const Json& value) {
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace vesk
