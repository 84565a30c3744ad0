// Real locales for the tests that need one (the -t date under en_US and de_DE): made with
// localedef from the system's locale sources into a temporary directory, once per test process,
// and found by the program under test through LOCPATH.
#pragma once

#include <string>

namespace larvo::testing {

struct GeneratedLocales {
    std::string locpath;  // the directory that holds en_US.UTF-8 and de_DE.UTF-8; empty if none
    std::string missing;  // why they could not be made, for the test's skip message
};

const GeneratedLocales& generated_locales();

}  // namespace larvo::testing
