#pragma once
// The simulator and a notification hook shared by the tests of one program, for the watches
// whose notifications the tests read back.

#include "py_server.h"
#include "sim_process.h"

namespace tlvtest {

inline PyServer* g_hook = nullptr;
class SimAndHookEnvironment : public SimEnvironment {
public:
    void SetUp() override {
        SimEnvironment::SetUp();
        g_hook = new PyServer(QStringLiteral("hook_server.py"));
    }
    void TearDown() override {
        delete g_hook;
        g_hook = nullptr;
        SimEnvironment::TearDown();
    }
};

} // namespace tlvtest
