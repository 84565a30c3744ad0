#include "front/stamp_option.h"

namespace larvo {

DateTimeFormat init_date_time_format() { return DateTimeFormat{}; }

void parse_date(std::string_view, const DateTimeFormat&, StampFields&) {}

void parse_time(std::string_view, const DateTimeFormat&, StampFields&) {}

std::uint32_t make_stamp(const StampFields&) { return 0; }

}  // namespace larvo
