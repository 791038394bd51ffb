#pragma once

#include "Controls.h"
#include "Kivoerv.h"
#include "ServerProcess.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

// The two servers a client must not tell apart: the window, started with its button, and the
// console server as a child process.
enum class Server { Window, Console };

struct EitherServer {
    void start(Server which)
    {
        if (which == Server::Window) {
            window = std::make_unique<TfrmServer>();
            Find<QPushButton>(*window, "btnOpen")->click();
            ASSERT_TRUE(window->core().isListening());
        } else {
            console = std::make_unique<ServerProcess>();
            ASSERT_TRUE(console->waitForLine(QStringLiteral("コネクション開始")));
        }
    }

    std::unique_ptr<TfrmServer> window;
    std::unique_ptr<ServerProcess> console;
};
