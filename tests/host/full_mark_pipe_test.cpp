// The mark of what the reads of descriptor 0 find, seen from outside: a
// program whose launcher has left the mark pipe full, as pipeline-host may,
// since it reads the pipe only once the run is over. The writing end is
// non-blocking, as pipeline-host makes it, and the host layer must drop the
// marks rather than wait for room: the program ends as it would without the
// setting, with the same bytes everywhere, and the pipe holds what it held.
#include <gtest/gtest.h>

#include "process.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace std::string_literals;

constexpr int CONTAINS = tul::wire::CONTAINS;

// The mark pipe, both ends the test's and non-blocking.
struct mark_pipe {
    support::pipe_ends ends = support::high_pipe();

    mark_pipe() {
        for (const int fd : {ends.read, ends.write}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~mark_pipe() {
        ::close(ends.read);
        ::close(ends.write);
    }
    mark_pipe(const mark_pipe&) = delete;
    mark_pipe& operator=(const mark_pipe&) = delete;

    // Writes until no byte more fits; what it wrote.
    std::string fill() const {
        std::string written;
        const std::string page(4096, 'x');
        for (const std::string& piece : {page, "x"s})
            while (::write(ends.write, piece.data(), piece.size()) > 0) written += piece;
        return written;
    }

    // What the pipe holds now.
    std::string drain() const {
        std::string held;
        char buf[4096];
        for (ssize_t n; (n = ::read(ends.read, buf, sizeof buf)) > 0;) held.append(buf, static_cast<size_t>(n));
        return held;
    }

    // `l` with the pipe's writing end handed to its program and named in its
    // environment, as pipeline-host gives it to every program of a typed run.
    support::launch told(support::launch l) const {
        l.handed_fd = ends.write;
        l.environment.push_back("TUL_HOST_INPUT_END=" + std::to_string(ends.write));
        return l;
    }
};

struct reader_case {
    const char* name;
    support::launch l;
};

void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

class FullMarkPipe : public testing::TestWithParam<reader_case> {};

TEST_P(FullMarkPipe, NeverHoldsUpAProgramThatReadsDescriptorZeroNorChangesWhatItDoes) {
    const support::launch& plain = GetParam().l;
    const support::outcome reference = support::run(plain);
    ASSERT_FALSE(reference.timed_out);
    {
        const mark_pipe room;
        ASSERT_FALSE(support::run(room.told(plain)).timed_out);
        ASSERT_NE(room.drain(), "") << "the program told nothing: its host layer did not take the setting";
    }
    const mark_pipe full;
    const std::string filled = full.fill();
    const support::outcome o = support::run(full.told(plain));
    ASSERT_FALSE(o.timed_out) << "a full mark pipe held the program up";
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    EXPECT_EQ(o.status, reference.status);
    EXPECT_EQ(o.out, reference.out);
    EXPECT_EQ(o.err, reference.err);
    EXPECT_EQ(o.channel, reference.channel);
    EXPECT_EQ(o.input_left, reference.input_left);
    EXPECT_EQ(full.drain(), filled) << "a mark got into a full pipe";
}

// The two readers of descriptor 0 in a typed run: the manager, whose first
// answer here ends its dialogue, and the first stage, whose lines come there.
support::launch manager() {
    support::launch l;
    l.program = "service";
    l.input = "\n";
    return l;
}

support::launch first_stage() {
    support::launch l;
    l.program = "contains";
    l.channel[CONTAINS] = "foo\n" + support::pair(tul::wire::STANDARD_OUTPUT, tul::wire::STANDARD_INPUT);
    l.input = "foo one\nbar\nfoo two\n\0\n"s;
    return l;
}

INSTANTIATE_TEST_SUITE_P(Readers, FullMarkPipe,
                         testing::Values(reader_case{"Manager", manager()}, reader_case{"FirstStage", first_stage()}),
                         [](const testing::TestParamInfo<reader_case>& info) { return std::string(info.param.name); });

}  // namespace
