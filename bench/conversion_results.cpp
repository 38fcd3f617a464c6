/*
 * Gathers the rates measured during a run in one process-wide store and prints them as two tables,
 * the rates themselves and then ratios between rows. RecordConversion fills the store as
 * benchmarks finish, so the summary has to be printed after them. Both tables reduce repeated
 * recordings of a row to one figure through Rate, and share their column layout through
 * PrintHeader. Ratios that have a target also add to a count of shortfalls, which closes the
 * summary.
 */
#include "bench/conversion_results.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "bench/conversion_rows.h"

namespace bench {
namespace {

// A column of the summary: one geometry, hot or from DRAM.
using Column = std::tuple<uint32_t, uint32_t, Residence>;

// The map sorts by key, so the two vectors keep the order in which rows and columns were first
// recorded, and the tables follow them. Each entry of the map holds one rate per recording.
struct Figures {
    std::vector<std::string> rowOrder;
    std::vector<Column> columnOrder;
    std::map<std::pair<std::string, Column>, std::vector<double>> rates;
};

// Built on first use, so a caller need not care about the order in which files' static objects are
// initialised.
Figures& figures() {
    static Figures instance;
    return instance;
}

// Sorts a copy, leaving the recordings in their order. With an even count it takes the upper of
// the two middle values: 90, 100, 110, 120 gives index 2, which is 110. Nothing is returned for a
// row that was not recorded in this column, for instance one that was filtered out.
std::optional<double> Rate(const Figures& f, const std::string& row, const Column& column) {
    auto it = f.rates.find({row, column});
    if (it == f.rates.end() || it->second.empty()) return std::nullopt;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string ColumnName(const Column& column) {
    char name[48];
    std::snprintf(name, sizeof name, "%ux%u %s", std::get<0>(column), std::get<1>(column),
                  std::get<2>(column) == Residence::Hot ? "hot" : "DRAM");
    return name;
}

// Its widths must match those of the rows printed beneath it: a label of 2 + 58 characters, then
// 19 per column.
void PrintHeader(std::ostream& out, const Figures& f, const char* first) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "  %-58s", first);
    out << cell;
    for (const Column& column : f.columnOrder) {
        std::snprintf(cell, sizeof cell, " %18s", ColumnName(column).c_str());
        out << cell;
    }
    out << "\n";
}

// One ratio of two rows in every column, with a verdict against the target
// of the column's residence when that target is not zero.
void PrintRatio(std::ostream& out, const Figures& f, const std::string& label, const std::string& numerator,
                const std::string& denominator, double hotTarget, double dramTarget, int& below) {
    // A label over 58 characters pushes its columns to the right, and snprintf cuts one over 61 to
    // fit the 64 bytes with the indent and the terminator.
    char cell[64];
    std::snprintf(cell, sizeof cell, "  %-58s", label.c_str());
    out << cell;
    for (const Column& column : f.columnOrder) {
        const std::optional<double> a = Rate(f, numerator, column);
        const std::optional<double> b = Rate(f, denominator, column);
        const double target = std::get<2>(column) == Residence::Hot ? hotTarget : dramTarget;
        // A missing rate on either side, or a denominator that cannot be divided by, prints a dash
        // and does not count as below target.
        if (!a || !b || *b <= 0) {
            std::snprintf(cell, sizeof cell, " %18s", "-");
        } else if (target > 0) {
            // The unrounded ratio is judged, so 1.196 against a target of 1.2 prints as 1.20 and
            // still reads BELOW.
            const bool pass = *a / *b >= target;
            below += pass ? 0 : 1;
            std::snprintf(cell, sizeof cell, " %12.2f %-5s", *a / *b, pass ? "PASS" : "BELOW");
        } else {
            // The empty verdict is padded to five characters, so that this cell is as wide as the
            // others.
            std::snprintf(cell, sizeof cell, " %12.2f %-5s", *a / *b, "");
        }
        out << cell;
    }
    out << "\n";
}

// Entry points are searched before forms, and the first match wins. The pointer stays valid
// because both tables are static; it is null when no row matches, which callers have to test.
const ConverterRow* FirstOf(ConverterKind kind, bool crFirst, bool videoRange = false) {
    for (const auto* rows : {&EntryPointRows(), &FormRows()})
        for (const ConverterRow& row : *rows)
            if (row.kind == kind && row.crFirst == crFirst && row.videoRange == videoRange) return &row;
    return nullptr;
}

}  // namespace

// A repeated row appends another rate under the same key, while its name and column are listed
// only once.
void RecordConversion(const std::string& row, const Geometry& geometry, Residence residence, double mpixelsPerSecond) {
    Figures& f = figures();
    const Column column{geometry.width, geometry.height, residence};
    if (std::find(f.rowOrder.begin(), f.rowOrder.end(), row) == f.rowOrder.end()) f.rowOrder.push_back(row);
    if (std::find(f.columnOrder.begin(), f.columnOrder.end(), column) == f.columnOrder.end())
        f.columnOrder.push_back(column);
    f.rates[{row, column}].push_back(mpixelsPerSecond);
}

void PrintConversionSummary(std::ostream& out) {
    const Figures& f = figures();
    if (f.rowOrder.empty()) return;
    out << "\nConversion, RGBA to YUV 4:2:0 semi-planar, single thread (Mpixel/s; hot: one frame that stays in\n"
           "cache; DRAM: frames rotated through at least "
        << (DramRingBytes() >> 20) << " MiB, last-level cache " << (LastLevelCacheBytes() >> 20) << " MiB)\n";
    PrintHeader(out, f, "");
    char cell[64];
    for (const std::string& row : f.rowOrder) {
        std::snprintf(cell, sizeof cell, "  %-58s", row.c_str());
        out << cell;
        for (const Column& column : f.columnOrder) {
            const std::optional<double> rate = Rate(f, row, column);
            if (rate) {
                std::snprintf(cell, sizeof cell, " %18.0f", *rate);
            } else {
                std::snprintf(cell, sizeof cell, " %18s", "-");
            }
            out << cell;
        }
        out << "\n";
    }

    out << "\nConversion ratios (rate over rate, in this run)\n";
    PrintHeader(out, f, "");
    // Shared by every PrintRatio call below and printed in the last line. It counts cells, not
    // rows: one ratio that misses its target in two columns adds 2.
    int below = 0;
    // Cr-first converters are set against NV21 and Cb-first ones against NV12, so that both sides
    // of those ratios write the same chroma order.
    for (const bool crFirst : {true, false}) {
        const char* libyuv = crFirst ? kLibyuvNV21 : kLibyuvNV12;
        const char* libyuvNoAvx2 = crFirst ? kLibyuvNV21NoAvx2 : kLibyuvNV12NoAvx2;
        const ConverterRow* vectorised = FirstOf(ConverterKind::Vectorised, crFirst);
        if (vectorised) {
            PrintRatio(out, f, std::string(vectorised->name) + " / " + libyuv, vectorised->name, libyuv,
                       kVectorisedOverLibyuvHot, kVectorisedOverLibyuvDram, below);
            // Labels that begin with a slash continue the numerator of the row above. The zero hot
            // target leaves the hot columns without a verdict, since only the DRAM rate has a
            // target against the bound.
            PrintRatio(out, f, std::string("  / ") + kBandwidthBound, vectorised->name, kBandwidthBound, 0,
                       kVectorisedOverBoundDram, below);
            PrintRatio(out, f, std::string("  / ") + libyuvNoAvx2, vectorised->name, libyuvNoAvx2, 0, 0, below);
            PrintRatio(out, f, std::string("  / ") + kLibyuvJ420, vectorised->name, kLibyuvJ420, 0, 0, below);
            PrintRatio(out, f, std::string("  / ") + kMemcpy, vectorised->name, kMemcpy, 0, 0, below);
        }
        // The video range against the same peer (libyuv's rows are its own
        // limited-range matrix), with the same targets.
        if (const ConverterRow* video = FirstOf(ConverterKind::Vectorised, crFirst, true))
            PrintRatio(out, f, std::string(video->name) + " / " + libyuv, video->name, libyuv, kVectorisedOverLibyuvHot,
                       kVectorisedOverLibyuvDram, below);
        // Video-range forms pass this filter too, so a 128-bit one is held to the same target as
        // its full-range sibling. AVX2 forms get a target of 0 and therefore only a figure.
        for (const ConverterRow& form : FormRows()) {
            if (form.crFirst != crFirst) continue;
            const double target = form.kind == ConverterKind::Form128 ? kForm128OverLibyuvNoAvx2 : 0;
            PrintRatio(out, f, std::string(form.name) + " / " + libyuvNoAvx2, form.name, libyuvNoAvx2, target, target,
                       below);
            PrintRatio(out, f, std::string(form.name) + " / " + libyuv, form.name, libyuv, 0, 0, below);
        }
        const ConverterRow* portable = FirstOf(ConverterKind::Portable, crFirst);
        if (portable && vectorised)
            PrintRatio(out, f, std::string(vectorised->name) + " / portable", vectorised->name, portable->name, 0, 0,
                       below);
    }
    PrintRatio(out, f, std::string(kLibyuvNV21) + " / its no-AVX2 self", kLibyuvNV21, kLibyuvNV21NoAvx2, 0, 0, below);
    PrintRatio(out, f, std::string(kBandwidthBound) + " / " + kMemcpy, kBandwidthBound, kMemcpy, 0, 0, below);
    if (FormRows().empty())
        out << "  (no per-form rows yet: the 128-bit form's target against libyuv without AVX2 is not measured)\n";
    out << "  targets: the vectorised entry points at least " << kVectorisedOverLibyuvHot << " (hot) and "
        << kVectorisedOverLibyuvDram << " (DRAM) times libyuv's rate of the same chroma order\n  and at least "
        << kVectorisedOverBoundDram << " of the bandwidth bound from DRAM; the 128-bit form at least "
        << kForm128OverLibyuvNoAvx2 << " times libyuv without AVX2\n  " << below << " ratio(s) below their target\n";
}

}  // namespace bench
