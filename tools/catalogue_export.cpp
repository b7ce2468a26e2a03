// Writes what packaging needs from the product table: the udev rule that gives the logged-in user
// access to every supported camera (--udev), or the README's product list (--markdown).
#include <cstdio>
#include <cstring>

#include "catalogue/families.h"
#include "catalogue/product_lines.h"
#include "core/enumerate.h"

namespace {

using orvalix::kModelRows;

void WriteUdevRule(FILE* f) {
    std::fprintf(f, "# Supported cameras: access for the logged-in user. Generated from the product table.\n");
    for (const auto& row : kModelRows) {
        std::fprintf(f, "# %s\n", row.pszName);
        // A row yields up to four rules, two product ids times two vendor ids. A zero id marks an
        // unused slot and gets no rule.
        for (uint16_t nPid : {row.nPid, row.nPid2}) {
            if (nPid == 0) continue;
            // udev compares attributes as text and sysfs shows these ids as four lowercase hex
            // digits, hence %04x with its leading zeros.
            for (uint16_t nVid : {orvalix::kVendorIdA, orvalix::kVendorIdB})
                std::fprintf(f,
                             "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                             "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                             nVid, nPid);
        }
    }
}

void WriteMarkdown(FILE* f) {
    std::fprintf(f, "| product | family | product ids |\n|---|---|---|\n");
    for (const auto& row : kModelRows) {
        std::fprintf(f, "| %s | %s | %04x", row.pszName, orvalix::FamilyName(row.eFamily), row.nPid);
        // The second id shares the cell of the first, so a row keeps its three columns.
        if (row.nPid2 != 0) std::fprintf(f, ", %04x", row.nPid2);
        std::fprintf(f, " |\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, 1 a file that could not be opened or closed properly.
    if (argc != 3 || (std::strcmp(argv[1], "--udev") != 0 && std::strcmp(argv[1], "--markdown") != 0)) {
        std::fprintf(stderr, "usage: %s --udev|--markdown OUTPUT\n", argv[0]);
        return 2;
    }
    FILE* f = std::fopen(argv[2], "w");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    // The check above leaves only two possible options, so the character after the dashes, 'u' or
    // 'm', tells them apart.
    if (argv[1][2] == 'u') WriteUdevRule(f);
    else WriteMarkdown(f);
    // Output is buffered, so a full disk may show up only when fclose flushes; its result
    // therefore decides the exit status.
    return std::fclose(f) == 0 ? 0 : 1;
}
