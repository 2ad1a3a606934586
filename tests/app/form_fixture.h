#pragma once

// Test fixture for the form object: the real window and widgets, with a fake service, a fake adb
// server, a recording command runner and worker threads that the test joins.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adb/device_commands.h"
#include "app/ui_mainwindow.h"
#include "tests/fixtures/answering_adb_server.h"
#include "tests/fixtures/fake_service_client.h"
#include "tests/fixtures/joined_threads.h"
#include "tests/fixtures/recording_runner.h"

namespace test_app {

// What the fake adb server lists: two network devices among others.
inline const char* const kAdbDevices =
    "10.0.0.5:5555\tdevice\n"
    "usbserial\tdevice\n"
    "192.168.1.2:40000\tdevice\n";

class FormTest : public ::testing::Test {
  protected:
    FormTest() { adb.set_devices(kAdbDevices); }

    // Builds the window with what the test has set up; the watchers start here and end at their
    // first wait.
    void build() {
        form = std::make_unique<Ui_MainWindow>(
            WindowDeps{service, runner, commands, [this] { return tokens; }, token_file,
                       [] { return std::optional<std::string>("127.0.0.1"); },
                       [](std::chrono::seconds) { return false; },
                       [this](const std::string& name, std::function<void()> work) {
                           threads.start(name, std::move(work));
                       },
                       &relay_stop, support_link});
        form->setupUi(&window);
    }

    // Waits for every worker started so far and delivers what they queued for the window.
    void finish_workers() {
        threads.join_all();
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        relay_stop = true;
        threads.join_all();
    }

    test_fixtures::FakeServiceClient service;  // answers set before build()
    test_fixtures::RecordingRunner runner;
    test_fixtures::AnsweringAdbServer adb;
    // Names no real program bears.
    DeviceCommands commands{
        runner, {"ADB/adb", "tvq-no-adb", "tvq-no-prog", "adb.log"}, adb.port()};
    std::optional<std::vector<std::string>> tokens = std::vector<std::string>{};
    std::string token_file = "/home/user/My Tools/TALVERO/bin/token.txt";
    std::string support_link = "https://rental.example.com/support";
    std::atomic<bool> relay_stop{false};
    QMainWindow window;
    std::unique_ptr<Ui_MainWindow> form;
    test_fixtures::JoinedThreads threads;
};

}  // namespace test_app
