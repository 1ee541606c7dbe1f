// Writes the configuration editor's packet search file from the packet table.
#include "HC_Core/packetid.h"
#include "HC_Core/paramgroup.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.json>\n", argv[0]);
        return 2;
    }
    const Packets packets;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << create_search_dict(packets).dump() << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
