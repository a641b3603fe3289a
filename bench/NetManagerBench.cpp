// The network manager's log-in answers.
//
// Figures:
//   BM_HundredNetworkLogIns  ms per 100 network log-ins through OnNetCommand
//                            (the log-in check and the address check of each),
//                            against accounts whose passwords are stored
//                            hashed; target under 1 s in total.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "ControlPTZ.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/PasswordHash.h"
#include "store/CMasterORBManager.h"

namespace {

void BM_HundredNetworkLogIns(benchmark::State& state)
{
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    USERINFO table[kUserCount] = {};
    for (int i = 0; i < kUserCount; ++i) {
        USERINFO& user = table[i];
        user.bEnable = 1;
        std::snprintf(user.szUserID, sizeof user.szUserID, "user%02d", i);
        const std::string hash = password::Hash("secret");
        std::snprintf(user.szPassword, sizeof user.szPassword, "%s", hash.c_str());
        user.byRight[5] = 1;
    }
    users.SetUserTable(table);
    CNetManager net;
    if (!net.Create(&store, &ptz, &users)) {
        state.SkipWithError(net.GetLastErrorText().c_str());
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "user%02d", i % kUserCount);
            benchmark::DoNotOptimize(CNetManager::OnNetCommand(NET_COMMAND{NET_COMMAND_LOGIN, 0, 0, 0, id, "secret"}));
            benchmark::DoNotOptimize(
                CNetManager::OnNetCommand(NET_COMMAND{NET_COMMAND_ADDRESS, 0, 0, 0, id, "127.0.0.1"}));
        }
    }
}
BENCHMARK(BM_HundredNetworkLogIns)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
