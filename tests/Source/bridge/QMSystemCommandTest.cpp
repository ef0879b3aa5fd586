// The command pool keeps the rule of background work.
#include "QMBackgroundWork.h"
#include "QMFrame.h"
#include "QMSystemCommand.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(QMSystemCommandTest, NoCommandStartsOnceShutdownHasBegun) {
    AcceptBackgroundWork();
    QMSystemCommand::qm_system_command arguments;
    arguments.command = "echo started";
    auto command = QMSystemCommand::Start(arguments);
    ASSERT_TRUE(command->Wait(20000));
    EXPECT_EQ(command->Output(), "started\n");
    // The only command has already ended, so nothing has to be waited for; what counts is that
    // Start throws from here on.
    StopBackgroundWork(std::chrono::seconds(5));
    try {
        QMSystemCommand::Start(arguments);
        ADD_FAILURE() << "started during shutdown";
    } catch (const QMPlugin_Exception& e) {
        EXPECT_EQ(e.Code(), -1);
    }
    // The gate belongs to the whole process: it is opened again to show that a stop can be undone.
    AcceptBackgroundWork();
    EXPECT_TRUE(QMSystemCommand::Start(arguments)->Wait(20000));
}

}  // namespace
