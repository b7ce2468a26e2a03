// The exported layer: symbol set, forwarding to the right slot, null handles, argument checks.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "api/api_table.h"
#include "support/fake_camera.h"

using orvalix::test::ArgBits;
using orvalix::test::ArgValue;
using orvalix::test::FakeCamera;

namespace {

// Falls back to the mangled name when demangling fails, so an odd symbol shows up in a set
// comparison instead of vanishing. The demangler allocates with malloc, hence std::free as the
// deleter.
std::string Demangle(const std::string& s) {
    int st = 0;
    std::unique_ptr<char, decltype(&std::free)> p(abi::__cxa_demangle(s.c_str(), nullptr, nullptr, &st), &std::free);
    return st == 0 && p ? std::string(p.get()) : s;
}

// Asks nm for the library's dynamic symbols and keeps strong and weak functions (T and W). If the
// command cannot be started the list is empty, which makes the symbol tests fail rather than pass.
std::vector<std::string> ExportedFunctions() {
    std::vector<std::string> a;
    std::string cmd = std::string("nm -D --defined-only ") + ORVALIX_SO_PATH;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return a;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char addr[64], type[8], name[4000];
        // Each width is one below its buffer size, leaving room for the terminator.
        if (sscanf(line, "%63s %7s %3999s", addr, type, name) == 3 && (type[0] == 'T' || type[0] == 'W'))
            a.push_back(name);
    }
    pclose(f);
    return a;
}

std::map<std::string, int> SlotsByName() {
    std::map<std::string, int> m;
// ORVALIX_IFACE expands this once per interface entry, so the map follows the table without a
// second list to maintain.
#define ORVALIX_SLOT_NAME_(slot, ret, name, params, args) m[#name] = slot;
    ORVALIX_IFACE(ORVALIX_SLOT_NAME_)
#undef ORVALIX_SLOT_NAME_
    return m;
}

}  // namespace

// Sorts the exports by how their names begin: C++-mangled names are demangled and compared with
// the golden file, plain Selvarion_ names are derived from it, and the remainder must be the two
// flag functions.
TEST(Exports, SymbolSetIsExactlyBothPrefixesAndThePrivateFlagFunctions) {
    std::set<std::string> orvalix, selvarion, other;
    for (const auto& s : ExportedFunctions()) {
        if (s.rfind("_Z", 0) == 0) orvalix.insert(Demangle(s));
        else if (s.rfind("Selvarion_", 0) == 0) selvarion.insert(s);
        else other.insert(s);
    }
    std::ifstream golden(ORVALIX_TEST_DATA "/orvalix_exports.txt");
    std::set<std::string> expected;
    for (std::string l; std::getline(golden, l);)
        if (!l.empty()) expected.insert(l);
    // Stops here if the golden file is missing or cut short, since the comparisons below would
    // then mean little.
    ASSERT_EQ(expected.size(), 132u);
    EXPECT_EQ(orvalix, expected);

    std::set<std::string> expectedPlain;
    // The 8 is the length of "Orvalix_": "Orvalix_Close(...)" is cut to "Close" and becomes
    // "Selvarion_Close".
    for (const auto& sig : expected) expectedPlain.insert("Selvarion_" + sig.substr(8, sig.find('(') - 8));
    EXPECT_EQ(selvarion, expectedPlain);
    EXPECT_EQ(other, (std::set<std::string>{"DllgetPrivateFlag", "DllputPrivateFlag"}));
}

// Mangled names encode the parameter types, so a changed signature breaks this test even if the
// function name stays: "P8OrvalixTjjjj" is the handle followed by four unsigned ints.
TEST(Exports, MangledNamesOfReferenceSignatures) {
    std::set<std::string> all;
    for (const auto& s : ExportedFunctions()) all.insert(s);
    for (const char* s : {"_Z15Orvalix_put_RoiP8OrvalixTjjjj", "_Z17Orvalix_put_SpeedP8OrvalixTt",
                          "_Z21Orvalix_StartPushModeP8OrvalixTPFvPKvPK16BITMAPINFOHEADERiPvES6_",
                          "_Z15Orvalix_HotPlugPFvPvES_", "_Z14Orvalix_EnumV2P13OrvalixInstV2"})
        EXPECT_TRUE(all.count(s)) << s;
}

// Calls an export with a distinct value per argument, returns what the fake recorded.
template <class... A>
int CallDistinct(int (*f)(OrvalixT*, A...), FakeCamera& cam, std::vector<uint64_t>& expected) {
    int i = 0;
    auto next = [&i]<class T>(std::type_identity<T>) { return ArgValue<T>(i++); };
    // Braced initialisation evaluates left to right, so the counter numbers the arguments in their
    // declared order; ordinary call arguments have no such guarantee.
    std::tuple<A...> t{next(std::type_identity<A>{})...};
    (void)next;
    expected.clear();
    // Records the bit pattern of each argument before the call, to be compared with what the fake
    // received.
    std::apply([&](auto... v) { (expected.push_back(ArgBits(v)), ...); }, t);
    return std::apply([&](auto... v) { return f(&cam, v...); }, t);
}

// Exports have differing signatures, so each is wrapped in a function of one common type and both
// prefixes can run through the same loop.
struct ForwardCase {
    const char* pszName;
    int (*pfnOrvalix)(FakeCamera&, std::vector<uint64_t>&);
    int (*pfnSelvarion)(FakeCamera&, std::vector<uint64_t>&);
};

// The lambdas capture nothing and therefore convert to the plain function pointers of ForwardCase.
// The trailing comma lets the expansions form an array initialiser.
#define ORVALIX_FORWARD_CASE_(ret, name, params, args)                                                    \
    ForwardCase{#name, [](FakeCamera& c, std::vector<uint64_t>& e) { return CallDistinct(&Orvalix_##name, c, e); }, \
                [](FakeCamera& c, std::vector<uint64_t>& e) { return CallDistinct(&Selvarion_##name, c, e); }},

// The fake answers with the number of the slot that was called, so a misrouted export shows in the
// return value as well as in nLastSlot. Distinct arguments expose swapped or dropped ones.
TEST(Exports, EveryForwardingFunctionReachesItsSlotWithItsArguments) {
    const auto slots = SlotsByName();
    const ForwardCase aCases[] = {ORVALIX_API_FORWARDED(ORVALIX_FORWARD_CASE_)};
    // A fixed count makes an entry lost from or added to the table visible, which the loop alone
    // would not notice.
    EXPECT_EQ(std::size(aCases), 103u);
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(slots.count(c.pszName));
        for (auto pfn : {c.pfnOrvalix, c.pfnSelvarion}) {
            // A new fake for each call keeps an earlier call's record from satisfying the checks.
            FakeCamera cam;
            std::vector<uint64_t> expected;
            EXPECT_EQ(pfn(cam, expected), slots.at(c.pszName));
            EXPECT_EQ(cam.nLastSlot, slots.at(c.pszName));
            EXPECT_EQ(cam.aArgs, expected);
        }
    }
}

// Calls an export with a null handle and zero arguments.
constexpr int kReturnsNothing = 0x7fff0001;

// A{} gives zero or a null pointer for every further parameter. A void export yields the marker
// instead, so all results fit into one int table.
template <class R, class... A>
int CallNull(R (*f)(OrvalixT*, A...)) {
    if constexpr (std::is_void_v<R>) {
        f(nullptr, A{}...);
        return kReturnsNothing;
    } else {
        return f(nullptr, A{}...);
    }
}

TEST(Exports, NullHandleGivesInvalidArgEverywhere) {
    struct Case {
        const char* pszName;
        int nOrvalix, nSelvarion;
    };
    std::vector<Case> a;
#define ORVALIX_NULL_CASE_(ret, name, params, args) \
    a.push_back({#name, CallNull(&Orvalix_##name), CallNull(&Selvarion_##name)});
    // The calls are made while the table is being filled; the loop below only compares the stored
    // results.
    ORVALIX_API_HANDLE(ORVALIX_NULL_CASE_)
#undef ORVALIX_NULL_CASE_
    EXPECT_EQ(a.size(), 123u);
    for (const auto& c : a) {
        SCOPED_TRACE(c.pszName);
        const std::string name = c.pszName;
        // Close ignores a null handle; the OpenCL start answers "not loaded" before it looks at
        // anything else.
        const int nExpected = name == "Close"                       ? kReturnsNothing
                              : name == "StartOclWithSharedTexture" ? E_NOTIMPL
                                                                    : E_INVALIDARG;
        EXPECT_EQ(c.nOrvalix, nExpected);
        EXPECT_EQ(c.nSelvarion, nExpected);
    }
}

// Covers exports that check or change their arguments, or translate the slot's answer, instead of
// merely forwarding.
TEST(Exports, RoutedFunctions) {
    FakeCamera cam;
    auto h = static_cast<OrvalixT*>(&cam);
    auto push = [](const void*, const BITMAPINFOHEADER*, int, void*) {};

    EXPECT_EQ(Orvalix_StartPushMode(h, nullptr, nullptr), E_INVALIDARG);
    // Still 0: the missing callback was refused before any slot was reached.
    EXPECT_EQ(cam.nLastSlot, 0);
    int ctx = 0;
    EXPECT_EQ(Orvalix_StartPushMode(h, push, &ctx), 124);
    // The unary plus turns the lambda into a function pointer, the form in which the export passes
    // it on.
    EXPECT_EQ(cam.aArgs[0], ArgBits(+push));
    EXPECT_EQ(cam.aArgs[3], ArgBits(&ctx));
    EXPECT_EQ(cam.aArgs[4], 0u);

    // A null event callback still starts, with a callback that does nothing.
    EXPECT_EQ(Orvalix_StartPullModeWithCallback(h, nullptr, &ctx), 124);
    EXPECT_EQ(cam.aArgs[0], 0u);
    EXPECT_NE(cam.aArgs[4], 0u);
    EXPECT_EQ(cam.aArgs[5], ArgBits(&ctx));

    // Cleared so that the 125 below can only come from the Stop call.
    cam.nLastSlot = 0;
    EXPECT_EQ(Orvalix_Stop(h), S_OK);  // whatever Stop answers
    EXPECT_EQ(cam.nLastSlot, 125);
    EXPECT_EQ(Orvalix_put_Demosaic(h, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam.nLastSlot, 141);

    // Pulls: row pitch 0 for the short forms; a null buffer only as a size query.
    unsigned w = 0, hgt = 0;
    char buf[4];
    EXPECT_EQ(Orvalix_PullImage(h, buf, 24, &w, &hgt), 130);
    EXPECT_EQ(cam.aArgs[2], 0u);
    EXPECT_EQ(Orvalix_PullStillImage(h, buf, 24, &w, &hgt), 131);
    EXPECT_EQ(Orvalix_PullImage(h, nullptr, 24, &w, &hgt), 130);
    // A size query needs both output pointers; leaving out either the height here or the width
    // below is refused.
    EXPECT_EQ(Orvalix_PullImage(h, nullptr, 24, &w, nullptr), E_INVALIDARG);
    EXPECT_EQ(Orvalix_PullStillImageWithRowPitch(h, nullptr, 24, 0, nullptr, &hgt), E_INVALIDARG);

    // In state 2 a period below 500 is raised to 500, so 100 is sent as 500 while 900 stays.
    // States 0 and 1 pass their period through unchanged.
    struct LedCase {
        unsigned short nState, nPeriod, nSent;
    } aLed[] = {{2, 100, 500}, {2, 500, 500}, {2, 900, 900}, {1, 100, 100}, {0, 0, 0}};
    for (auto c : aLed) {
        EXPECT_EQ(Orvalix_put_LEDState(h, 3, c.nState, c.nPeriod), 119);
        EXPECT_EQ(cam.aArgs, (std::vector<uint64_t>{3, c.nState, c.nSent}));
    }

    // The fake answers 143 (not 1): no pulse running.
    EXPECT_EQ(Orvalix_ST4PlusGuideState(h), S_FALSE);
}

// Each of these getters needs an interface that the fake does not provide, and must say so instead
// of using a null pointer.
TEST(Exports, SecondaryInterfaceMissingGivesNotImpl) {
    FakeCamera cam;
    auto h = static_cast<OrvalixT*>(&cam);
    char sz[32];
    unsigned short n;
    int w, hh;
    EXPECT_EQ(Orvalix_get_SerialNumber(h, sz), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_FwVersion(h, sz), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_HwVersion(h, sz), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_ProductionDate(h, sz), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_FpgaVersion(h, sz), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_Revision(h, &n), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_StillResolution(h, 0, &w, &hh), E_NOTIMPL);
    EXPECT_EQ(Orvalix_get_StillResolutionNumber(h), E_NOTIMPL);
    // The last recorded call is slot 1, so the final getter went no further into the camera after
    // it.
    EXPECT_EQ(cam.nLastSlot, 1);
}

TEST(Exports, VersionIsThreeNumbersEndingInADate) {
    const std::string v = Orvalix_Version();
    int a, b;
    char date[16] = {};
    // The third field is read as text so that its length and digits can be checked. The buffer is
    // zero-filled and 16 long, so looking at eight characters stays in bounds even for a shorter
    // field.
    ASSERT_EQ(sscanf(v.c_str(), "%d.%d.%15s", &a, &b, date), 3);
    EXPECT_EQ(std::string(date).size(), 8u);
    EXPECT_TRUE(std::all_of(date, date + 8, [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_EQ(Selvarion_Version(), Orvalix_Version());
}
