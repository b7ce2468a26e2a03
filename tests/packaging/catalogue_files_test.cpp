// The installed udev rule and the README's product list, both generated from the product table, and
// the README's quick start, which is the installed example.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/enumerate.h"
#include "core/product_entry.h"

namespace {

// A path that cannot be opened gives an empty string, not an error, so the callers notice it only
// through the comparisons they make on the text.
std::string ReadFile(const char* pszPath) {
    std::ifstream f(pszPath);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Product id -> vendor ids of the rule's lines; a line that is not a product match goes to aBad.
struct RuleMatches {
    std::map<unsigned, std::set<unsigned>> vendorsByPid;
    std::vector<std::string> aBad;
};

RuleMatches ParseRule(const std::string& text) {
    // regex_match must cover the whole line, so trailing options or upper-case hex digits make a
    // line bad. The braces are escaped because a bare one would start a repeat count.
    static const std::regex line(
        R"re(SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", )re"
        R"re(ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
    RuleMatches m;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#') continue;
        std::smatch sm;
        if (!std::regex_match(l, sm, line)) {
            m.aBad.push_back(l);
            continue;
        }
        // Both ids are read as hexadecimal. The set merges repeated lines, so a duplicate rule
        // line goes unnoticed here.
        m.vendorsByPid[std::stoul(sm[2], nullptr, 16)].insert(std::stoul(sm[1], nullptr, 16));
    }
    return m;
}

TEST(UdevRule, MatchesEveryCatalogueRowWithBothBridgeVendorsAndNothingElse) {
    const RuleMatches m = ParseRule(ReadFile(ORVALIX_UDEV_RULE));
    // The streamed front() is evaluated only when the check fails, which is when aBad has an
    // element.
    EXPECT_TRUE(m.aBad.empty()) << m.aBad.front();

    std::set<unsigned> pidsOfTable;
    size_t nRows = 0;
    for (const orvalix::ProductEntry& row : orvalix::ProductTable()) {
        ++nRows;
        // A row carries up to three product ids. Zero marks an unused slot and must not be
        // expected in the rule.
        for (unsigned nPid : {unsigned{row.nPid}, unsigned{row.nPid2}, unsigned{row.nPid3}})
            if (nPid != 0) pidsOfTable.insert(nPid);
    }
    // The row count is pinned here, below for the matched rows and in the product list test, so a
    // new table row means changing all three.
    EXPECT_EQ(nRows, 87u);

    std::set<unsigned> pidsOfRule;
    std::set<const orvalix::ProductEntry*> rowsMatched;
    const std::set<unsigned> bothVendors{orvalix::kVendorIdA, orvalix::kVendorIdB};
    for (const auto& [nPid, vendors] : m.vendorsByPid) {
        pidsOfRule.insert(nPid);
        EXPECT_EQ(vendors, bothVendors) << std::hex << nPid;
        const orvalix::ProductEntry* pRow = orvalix::FindProduct(static_cast<uint16_t>(nPid));
        EXPECT_NE(pRow, nullptr) << std::hex << nPid;
        rowsMatched.insert(pRow);
    }
    EXPECT_EQ(pidsOfRule, pidsOfTable);
    // Equal id sets do not show that each row is reachable: two rows sharing an id would collapse
    // into one. Counting the distinct rows that the lookup returns does.
    EXPECT_EQ(rowsMatched.size(), 87u);
}

TEST(UdevRule, ParserRefusesABareVendorMatchAndAMissingTag) {
    // The first line lacks the device type and product id, the second lacks the tag, and the third
    // is complete, hence two bad lines and one product.
    const RuleMatches m = ParseRule(
        "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0547\", TAG+=\"uaccess\"\n"
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0547\", ATTR{idProduct}==\"0d86\"\n"
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0547\", ATTR{idProduct}==\"0d86\", "
        "TAG+=\"uaccess\"\n");
    EXPECT_EQ(m.aBad.size(), 2u);
    EXPECT_EQ(m.vendorsByPid.size(), 1u);
}

TEST(ProductList, ReadmeHoldsTheListGeneratedFromTheTable) {
    const std::string readme = ReadFile(ORVALIX_README);
    const std::string begin = "<!-- products: generated -->\n", end = "<!-- /products -->";
    const size_t a = readme.find(begin), b = readme.find(end);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    const std::string generated = ReadFile(ORVALIX_PRODUCT_LIST);
    // The begin marker includes its newline and the end marker follows the list directly, so the
    // list must match to the byte, final newline included.
    EXPECT_EQ(readme.substr(a + begin.size(), b - a - begin.size()), generated)
        << "regenerate with: orvalix-catalogue-export --markdown";
    // One table line per row, after the two header lines.
    EXPECT_EQ(std::count(generated.begin(), generated.end(), '\n'), 87 + 2);
}

TEST(Readme, QuickStartIsTheInstalledExample) {
    const std::string readme = ReadFile(ORVALIX_README);
    // The first C block of the README is taken. The 5 is the length of the opening fence with its
    // newline, and searching from there keeps the opening fence from being taken as the closing
    // one.
    const size_t a = readme.find("```c\n"), b = readme.find("```\n", a + 5);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(readme.substr(a + 5, b - a - 5), ReadFile(ORVALIX_QUICKSTART));
}

}  // namespace
