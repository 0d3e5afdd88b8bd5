// Every fuzz target over its seed corpus and over every input that once broke it: what the
// fuzzer found stays found, in the ordinary and the sanitizer test runs alike.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "FuzzTargets.h"

namespace {

// The name serves twice: as the folder looked up under each kind of input, and as the suffix of
// the test's name, so it must be unique and hold just letters, digits or underscores.
struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, CorpusAndRegressionsRunClean) {
    const Target target = GetParam();
    int inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        // Neighbouring literals are joined while compiling, so VELTAN_FUZZ_DIR must itself be a
        // string literal.
        const QDir dir(QStringLiteral(VELTAN_FUZZ_DIR "/%1/%2").arg(kind, target.name));
        // A folder that does not exist lists as empty, so a target without regressions still
        // passes.
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(dir.filePath(name).toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // EXPECT lets the remaining inputs run after a bad result, whereas a file that cannot
            // be opened ends this target's test.
            EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 size_t(bytes.size())),
                      0);
            ++inputs;
        }
    }
    // The count spans both kinds, so a wrong path cannot pass by running nothing.
    EXPECT_GT(inputs, 0) << "no seed inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::Values(Target{"shp", veltanfuzz::shpReader},
                                         Target{"dbf", veltanfuzz::dbfReader},
                                         Target{"geography", veltanfuzz::geography},
                                         Target{"expression", veltanfuzz::expression}),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
