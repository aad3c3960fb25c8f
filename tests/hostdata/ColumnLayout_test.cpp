/*
 * Pins down how columns are fitted into a given width, first through the host and history tables
 * and then through the generic ColumnLayout::fit. Requests carry an id, a minimum width, a weight
 * and a priority. Columns with the largest priority are hidden until the minimums fit, and the
 * spare width is then shared out by weight in whole numbers. The host table fits a second time in
 * less room once something is hidden, which is why its results differ from those of the generic
 * fit for the same width.
 */
#include "hostdata/ColumnLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace sl {
namespace {

using C = ColumnID;

// Reduces a fit to pairs of id and width, so a golden case can be written as a plain list and
// compared in one step.
std::vector<std::pair<C, double>> widths(const ColumnFit<C>& fit) {
    std::vector<std::pair<C, double>> out;
    for (const auto& c : fit.columns)
        out.emplace_back(c.id, c.width);
    return out;
}

struct HostCase {
    const char* name;
    double width;
    std::vector<std::pair<C, double>> shown;
    std::vector<C> hidden;
};

// Once columns are hidden, the shown widths add up to 34 less than the width asked for, which is
// the room for the badge: 666 of 700, 166 of 200 and 66 of 100. At 1100 nothing is hidden and the
// widths add up to the full 1100. A negative result is held at 0.
TEST(ColumnLayoutTest, DefaultColumnsGoldenCases) {
    const std::vector<C> columns = Columns::defaultVisible();
    const HostCase cases[] = {
        {"1100 fits all",
         1100,
         {{C::hostName, 175},
          {C::ipAddress, 134},
          {C::description, 149},
          {C::status, 107},
          {C::succeeded, 67},
          {C::failed, 67},
          {C::percentFailed, 75},
          {C::lastPingMs, 81},
          {C::average, 81},
          {C::minimum, 81},
          {C::maximum, 83}},
         {}},
        {"700 refits for the badge",
         700,
         {{C::hostName, 144},
          {C::ipAddress, 113},
          {C::description, 118},
          {C::status, 96},
          {C::failed, 56},
          {C::percentFailed, 64},
          {C::lastPingMs, 75}},
         {C::maximum, C::minimum, C::succeeded, C::average}},
        {"fraction rounds down", 700.9, {}, {}},
        {"200 keeps host name", 200, {{C::hostName, 166}}, {}},
        {"100 shrinks the last column", 100, {{C::hostName, 66}}, {}},
        {"negative width", -50, {{C::hostName, 0}}, {}},
    };
    // The case of 700.9 has no numbers of its own. It must give exactly this fit, hidden columns
    // included.
    const ColumnFit<C> at700 = HostColumns::fit(columns, 13, 700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnFit<C> fit = HostColumns::fit(columns, 13, c.width);
        if (std::string(c.name) == "fraction rounds down") {
            EXPECT_EQ(fit, at700);
            continue;
        }
        EXPECT_EQ(widths(fit), c.shown);
        // A listed hidden set is compared in order, and that order is the order of removal. With a
        // single column shown only the number of hidden ones is checked, and otherwise nothing may
        // be hidden.
        if (!c.hidden.empty())
            EXPECT_EQ(fit.hidden, c.hidden);
        else if (c.shown.size() == 1)
            EXPECT_EQ(fit.hidden.size(), columns.size() - 1);
        else
            EXPECT_TRUE(fit.hidden.empty());
    }
}

TEST(ColumnLayoutTest, DefaultMinimumsAndSpareWidth) {
    const auto specs = HostColumns::requests(Columns::defaultVisible(), 13);
    double sum = 0;
    for (const auto& s : specs)
        sum += s.minWidth;
    EXPECT_EQ(sum, 858);
    const auto fit = HostColumns::fit(Columns::defaultVisible(), 13, 1100);
    double total = 0;
    for (const auto& c : fit.columns)
        total += c.width;
    // The minimums leave 1100 - 858 = 242 to share out, and rounding the single widths must not
    // lose any of it.
    EXPECT_EQ(total, 1100);
    // The first fit into 700 hides the three largest priorities only.
    EXPECT_EQ(ColumnLayout::fit(specs, 700).hidden, (std::vector<C>{C::maximum, C::minimum, C::succeeded}));
}

TEST(ColumnLayoutTest, MinimumsScaleWithFontSize) {
    struct Case {
        double fontSize;
        double hostName;
        double order;
    } cases[] = {{22, 220, 75}, {10, 100, 34}, {13, 130, 44}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fontSize);
        const auto specs = HostColumns::requests({C::order, C::hostName}, c.fontSize);
        EXPECT_EQ(specs[0].minWidth, c.order);
        EXPECT_EQ(specs[1].minWidth, c.hostName);
        EXPECT_EQ(specs[0].priority, 21);
    }
}

TEST(ColumnLayoutTest, FloorsRaiseMinimumsOnly) {
    HostColumns::Floors floors{};
    floors[static_cast<std::size_t>(C::status)] = 160.2; // above 92: raised, rounded up
    floors[static_cast<std::size_t>(C::hostName)] = 40;  // below 130: no effect
    // The floor is compared with the width already scaled for the font. For status at 13 the floor
    // wins, 161 against 92, while at 30 the base gives 92 * 30 / 13 = 212.3, so 213, and the floor
    // has no effect.
    const auto specs = HostColumns::requests({C::hostName, C::status, C::failed}, 13, floors);
    EXPECT_EQ(specs[0].minWidth, 130);
    EXPECT_EQ(specs[1].minWidth, 161);
    EXPECT_EQ(specs[2].minWidth, 52);
    // At a larger font size the scaled base width wins again.
    EXPECT_EQ(HostColumns::requests({C::status}, 30, floors)[0].minWidth, 213);
    // The wider minimum takes its room from the spare width and hides columns sooner.
    const auto fit = HostColumns::fit(Columns::defaultVisible(), 13, 700, floors);
    // Raising status from 92 to 161 lifts the sum of the minimums from 858 to 927, and failed has
    // to go as well.
    EXPECT_EQ(fit.hidden, (std::vector<C>{C::maximum, C::minimum, C::succeeded, C::average, C::failed}));
    for (const auto& c : fit.columns) {
        if (c.id == C::status) {
            EXPECT_GE(c.width, 161);
        }
    }
}

TEST(ColumnLayoutTest, GenericRules) {
    using S = ColumnSpec<int>;
    using F = FittedColumn<int>;
    // Empty input, whatever the width.
    for (double w : {0.0, 500.0, -3.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(ColumnLayout::fit(std::vector<S>{}, w), ColumnFit<int>{});
    // Equal largest priorities: the later one goes first.
    auto tie = ColumnLayout::fit(std::vector<S>{{1, 100, 1, 5}, {2, 100, 1, 5}, {3, 100, 1, 0}}, 250);
    // Three minimums of 100 do not fit into 250. Ids 1 and 2 share priority 5, so id 2 goes, and
    // the spare 50 is split evenly between the other two.
    EXPECT_EQ(tie.hidden, std::vector<int>{2});
    EXPECT_EQ(tie.columns, (std::vector<F>{{1, 125}, {3, 125}}));
    // Weights of zero or below: minimums, the last takes all spare width.
    auto flat = ColumnLayout::fit(std::vector<S>{{1, 50.5, 0, 0}, {2, 60, -2, 1}}, 200);
    // The minimum of 50.5 is cut to 50, and the last column gets what remains, 200 - 50 = 150.
    EXPECT_EQ(flat.columns, (std::vector<F>{{1, 50}, {2, 150}}));
    // NaN width counts as 0: one column of width 0.
    auto nan = ColumnLayout::fit(std::vector<S>{{1, 10, 1, 1}, {2, 10, 1, 0}}, std::nan(""));
    // The last remaining column is never hidden, even when its minimum of 10 does not fit. Id 1
    // goes first because of its larger priority.
    EXPECT_EQ(nan.columns, (std::vector<F>{{2, 0}}));
    EXPECT_EQ(nan.hidden, std::vector<int>{1});
    // A single zero-width request.
    EXPECT_EQ(ColumnLayout::fit(std::vector<S>{{7, 0, 1, 0}}, 40).columns, (std::vector<F>{{7, 40}}));
}

TEST(ColumnLayoutTest, HistoryColumns) {
    using H = HistoryColumn;
    const auto exact = HistoryColumns::fit(600);
    EXPECT_TRUE(exact.hidden.empty());
    std::vector<double> mins;
    for (const auto& c : exact.columns)
        mins.push_back(c.width);
    // These minimums add up to exactly 600, so this is the smallest width that hides nothing.
    EXPECT_EQ(mins, (std::vector<double>{140, 82, 70, 50, 44, 104, 110}));

    const auto narrow = HistoryColumns::fit(500);
    EXPECT_EQ(narrow.hidden, (std::vector<H>{H::ttl, H::reply}));
    // The widths add up to the full 500. Unlike the host table, no room is held back when columns
    // are hidden.
    EXPECT_EQ(narrow.columns,
              (std::vector<FittedColumn<H>>{
                  {H::sentOn, 156}, {H::status, 87}, {H::ping, 75}, {H::count, 52}, {H::detail, 130}}));

    EXPECT_EQ(fromRaw<H>("sentOn"), H::sentOn);
    EXPECT_EQ(fromRaw<H>("SentOn"), std::nullopt);
    EXPECT_EQ(title(H::ping), "Ping (ms)");
    EXPECT_EQ(alignment(H::count), CellAlignment::trailing);
}

TEST(ColumnLayoutTest, HostPrioritiesArePermutation) {
    // One slot for each of the 22 columns. A priority of 22 or more makes at() throw, and a
    // priority used twice leaves another slot false, so a new column needs both a free priority
    // and a larger vector here.
    std::vector<bool> seen(22, false);
    for (C c : allCases<C>())
        seen.at(static_cast<std::size_t>(hostColumnStyle(c).priority)) = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    EXPECT_EQ(hostColumnStyle(C::replyIP).truncation, Truncation::middle);
    EXPECT_TRUE(hostColumnStyle(C::ttl).monospacedDigits);
}

} // namespace
} // namespace sl
