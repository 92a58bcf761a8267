// Saves two pairings into the folder named by its argument, turn by turn, until killed.
// Prints "saving" once its first save is complete; tst_pairingstore then kills it at a
// random moment.

#include "persistence/PairingStore.h"
#include "storage_test_configs.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: pairing_save_loop <folder>\n", stderr);
        return 2;
    }
    const vellumtide::PairingStore store(QString::fromLocal8Bit(argv[1]));
    const auto configs = {vellumtide::test::smallConfig(), vellumtide::test::largeConfig()};
    bool announced = false;
    for (;;) {
        for (const auto& config : configs) {
            if (!store.save(config)) {
                std::fputs("save failed\n", stderr);
                return 1;
            }
            if (!announced) {
                // Starting takes as long as the machine needs; the test's clock starts here.
                std::fputs("saving\n", stdout);
                std::fflush(stdout);
                announced = true;
            }
        }
    }
}
