// fuzz_whole.cpp -- libFuzzer target: any text as the value of an option that takes a whole
// number, through the programs' own check, held to a plain statement of its rule.
//
// The rule: a whole number in decimal (a sign, then digits; leading zeros mean nothing, as
// they mean nothing to a person) within the option's range is taken, and handed on to the
// parser's own conversion as its plain decimal digits, which that conversion must read as the
// same number; anything else is refused. The first byte picks one of a few ranges.
#include "cli.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The value of s by the rule, when it is one and fits 39 digits.
bool rule(const std::string &s, __int128 *v) {
    size_t k = s.size() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (k == s.size() || s.find_first_not_of("0123456789", k) != std::string::npos)
        return false;
    size_t z = s.find_first_not_of('0', k);
    if (z != std::string::npos && s.size() - z > 38)
        return false;  // far past every range
    __int128 x = 0;
    for (size_t j = k; j < s.size(); j++)
        x = 10 * x + (s[j] - '0');
    *v = s[0] == '-' ? -x : x;
    return true;
}

std::string digits(__int128 v) {
    if (v == 0)
        return "0";
    bool neg = v < 0;
    std::string d;
    for (; v; v /= 10)
        d.insert(d.begin(), char('0' + (neg ? -(v % 10) : v % 10)));
    return neg ? "-" + d : d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const long long ranges[][2] = {
        {1, 1000000000}, {0, 100}, {LLONG_MIN, LLONG_MAX}, {-5, 5}, {1, 1}, {0, LLONG_MAX}};
    if (size == 0)
        return 0;
    const long long *r = ranges[data[0] % 6];
    std::string s((const char *)data + 1, size - 1), t = s;
    std::string said = cli_whole(r[0], r[1], "a number")(t);
    __int128 v = 0;
    bool want = rule(s, &v) && v >= r[0] && v <= r[1];
    long long got = 0;
    if (said.empty() != want || (want && (t != digits(v) || !CLI::detail::lexical_cast(t, got) || got != v))) {
        fprintf(stderr, "fuzz_whole: \"%s\" in %lld to %lld: said \"%s\", handed on \"%s\" (read as %lld); the rule %s\n",
                s.c_str(), r[0], r[1], said.c_str(), t.c_str(), got, want ? ("takes it as " + digits(v)).c_str() : "refuses it");
        abort();
    }
    return 0;
}
