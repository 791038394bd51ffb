# Peers, widget and file helpers without GoogleTest: the tests link them, and so do the tools
# and benchmarks that drive the programs. The root includes this once.
set(kivo_test_helpers_dir ${CMAKE_CURRENT_LIST_DIR})
qt_add_library(kivo_test_helpers STATIC
    ${kivo_test_helpers_dir}/WirePeer.h ${kivo_test_helpers_dir}/WirePeer.cpp
    ${kivo_test_helpers_dir}/RawPeer.h ${kivo_test_helpers_dir}/RawPeer.cpp
    ${kivo_test_helpers_dir}/Sockets.h ${kivo_test_helpers_dir}/Sockets.cpp
    ${kivo_test_helpers_dir}/SocketMemory.h ${kivo_test_helpers_dir}/SocketMemory.cpp
    ${kivo_test_helpers_dir}/SegmentingRelay.h ${kivo_test_helpers_dir}/SegmentingRelay.cpp
    ${kivo_test_helpers_dir}/Widgets.h ${kivo_test_helpers_dir}/Widgets.cpp
    ${kivo_test_helpers_dir}/Files.h ${kivo_test_helpers_dir}/Files.cpp
    ${kivo_test_helpers_dir}/Waits.h ${kivo_test_helpers_dir}/Waits.cpp
    ${kivo_test_helpers_dir}/ServiceManager.h ${kivo_test_helpers_dir}/ServiceManager.cpp
)
target_include_directories(kivo_test_helpers PUBLIC ${kivo_test_helpers_dir})
target_link_libraries(kivo_test_helpers PUBLIC Qt6::Widgets Qt6::Network Qt6::Test)
kivo_target_warnings(kivo_test_helpers)
