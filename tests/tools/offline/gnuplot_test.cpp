// Scripts for gnuplot: names from a configuration or a trace are taken as
// text, never as commands or markup, and the picture lands in the directory
// gnuplot runs in.
#include "tools/offline/gnuplot.h"

#include <string>

#include <gtest/gtest.h>

#include "support/host_file.h"
#include "support/temp_tree.h"

namespace {

// Both forms double a single quote and turn newlines and tabs into spaces, so a name cannot end
// its string or its line. The label also puts a backslash before markup characters, so `tj_cpu` is
// not drawn with a subscript.
TEST(Gnuplot, NamesAreQuotedLiterally) {
    const struct {
        const char* text;
        const char* quoted;
        const char* label;
    } kCases[] = {
        {"tj_cpu", "'tj_cpu'", "'tj\\_cpu'"},
        {"it's", "'it''s'", "'it''s'"},
        {"a\nb\tc", "'a b c'", "'a b c'"},
        {"`touch x` \"@y\"", "'`touch x` \"@y\"'", "'`touch x` \"\\@y\"'"},
        {"{^&~}\\", "'{^&~}\\'", "'\\{\\^\\&\\~\\}\\\\'"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(replay::gnuplotQuoted(c.text), c.quoted) << c.text;
        EXPECT_EQ(replay::gnuplotLabel(c.text), c.label) << c.text;
    }
    // An empty list must still give a complete plot statement.
    replay::GnuplotScript none;
    none.plot({});
    EXPECT_EQ(none.text(), "plot NaN notitle\n");
    replay::GnuplotScript two;
    two.plot({"x", "2*x"});
    EXPECT_EQ(two.text(), "plot x, \\\n  2*x\n");
    // Two characters of "n=" plus 500 padded digits make 502, so long output must not be cut.
    EXPECT_EQ(replay::printed("%s=%0500d", "n", 7).size(), 502u);
}

TEST(Gnuplot, ABackquotedNameDrawsAsTextAndRunsNothing) {
    TempTree tree(false);
    replay::GnuplotScript gp;
    gp.line("set terminal pngcairo size 200,100");
    gp.line("set output 'p.png'");
    gp.plot({"x title " + replay::gnuplotLabel("`touch ran`")});
    std::string problem;
    ASSERT_TRUE(replay::runGnuplot(tree.dir(), "p.gp", gp, "p.log", problem)) << problem;
    // A PNG file starts with one non-text byte, followed by the letters "PNG".
    EXPECT_EQ(readHostFile(tree.dir() + "/p.png").compare(1, 3, "PNG"), 0);
    // The file would appear here if gnuplot had run the backquoted command.
    EXPECT_FALSE(tree.exists("/ran"));

    replay::GnuplotScript broken;
    broken.line("plot nonsense(");
    EXPECT_FALSE(replay::runGnuplot(tree.dir(), "b.gp", broken, "b.log", problem));
    EXPECT_EQ(problem, "gnuplot failed on " + tree.dir() + "/b.gp, see " + tree.dir() + "/b.log");
}

}  // namespace
