// Intel HEX throughput: check_hex over a full-flash image (1 MiB in 16- and 32-byte records, as
// firmware builds write them), and the parse of every line into records as the writer and the
// verify do. Figures are HEX text per second (target: at least 50 MB/s).
#include "HC_Core/update/bootloader/hex_parse.h"
#include "hex_images.h"

#include "checked_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

HexImage full_flash_image(int record_size)
{
    HexImage image;
    std::uint32_t address = 0x08000000;
    std::uint32_t state = 12345;
    while (address < 0x08100000) {
        if ((address & 0xFFFF) == 0)
            image.append(hex_linear(std::uint16_t(address >> 16)));
        QByteArray data(record_size, '\0');
        for (char &c : data) {
            state = state * 1103515245u + 12345u;
            c = char(state >> 16);
        }
        image.append(hex_record(0, std::uint16_t(address), data));
        address += std::uint32_t(record_size);
    }
    image.append(HEX_END_OF_FILE);
    return image;
}

std::int64_t text_size(const HexImage &image)
{
    std::int64_t n = 0;
    for (const auto &line : image)
        n += line.size();
    return n;
}

void BM_check_hex(benchmark::State &state)
{
    const HexImage image = full_flash_image(int(state.range(0)));
    try {
        check_hex(image);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(check_hex(image));
    state.SetBytesProcessed(state.iterations() * text_size(image));
}
BENCHMARK(BM_check_hex)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_parse_every_line(benchmark::State &state)
{
    const HexImage image = full_flash_image(int(state.range(0)));
    for (auto _ : state) {
        HEX_Parse parser;
        std::uint64_t bytes = 0;
        for (const auto &line : image)
            bytes += std::uint64_t(parser.parse_line(line).data.size());
        benchmark::DoNotOptimize(bytes);
        if (bytes == 0) {
            state.SkipWithError("the parser gave no data bytes");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * text_size(image));
}
BENCHMARK(BM_parse_every_line)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace

HC_CHECKED_BENCHMARK_MAIN()
