# vq_unity_test_program(TARGET): builds the test program TARGET as a unity build when
# VQ_UNITY_TESTS is on: CMake compiles its sources in batches of VQ_UNITY_BATCH_SIZE, each batch
# one object that includes the sources one after the other, so that GoogleTest's, the standard
# library's and Qt's headers are parsed once per batch instead of once per file (they are most of
# a test file's compile time).
#
# The sources of one test program therefore share one scope. A name defined at file level (in an
# anonymous namespace, static, or a fixture class) must be unique among the sources of its
# program, and must not also be a name of a namespace that one of them opens with a
# using-directive (testsupport, the subsystem's own): a clash shows as a redefinition or an
# ambiguous call in a Unity/unity_N object, but two helpers of one name with other parameters
# would silently become overloads of each other. The files listed in VQ_UNITY_SEPARATE do not keep
# to that yet and are compiled alone; a file leaves the list once its file-level names are
# renamed apart.
option(VQ_UNITY_TESTS "Compile the sources of each test program in batches (unity build)" ON)
set(VQ_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources compiled as one object in a unity build")

# Test sources compiled alone, by their path from the source root.
set(VQ_UNITY_SEPARATE
  DbgLib/tests/EvaluatorTest.cpp
  DbgLib/tests/MemoryDebuggerTest.cpp
  DbgLib/tests/StoppedProgramTest.cpp
  DbgLib/tests/StringOperationsTest.cpp
  DbgLib/tests/TerminalDebuggerTest.cpp
  cardcomm/tests/AtrTests.cpp
  cardcomm/tests/CardReaderManagerTests.cpp
  cardcomm/tests/DesTest.cpp
  cardcomm/tests/GemCoreTests.cpp
  cardcomm/tests/HashTest.cpp
  cardcomm/tests/OmacTest.cpp
  cardcomm/tests/PcscReaderTests.cpp
  cardcomm/tests/PipeReaderTests.cpp
  cardcomm/tests/SecureWipeTest.cpp
  carddebugger/tests/CardSessionTest.cpp
  carddebugger/tests/CardWindowTest.cpp
  carddebugger/tests/CompileDialogTest.cpp
  carddebugger/tests/PipeServerTest.cpp
  cardos/tests/CardArrayTest.cpp
  cardos/tests/CardDesTest.cpp
  cardos/tests/CardFileCallsTest.cpp
  cardos/tests/CardFileSystemTest.cpp
  cardos/tests/CardFloatTextTest.cpp
  cardos/tests/CardHeapSequencesTest.cpp
  cardos/tests/CardSingleTest.cpp
  cardos/tests/CardStringTest.cpp
  cardos/tests/CardSystemCallTest.cpp
  cardos/tests/CommandEncryptionTest.cpp
  cardos/tests/Exchanges.cpp
  cardos/tests/ImageCheckTest.cpp
  cardos/tests/LumetChipTest.cpp
  cardos/tests/LumetInterpreterTest.cpp
  cardos/tests/LumetMoveTest.cpp
  cardos/tests/LumetStringCallTest.cpp
  cardos/tests/S51Card.cpp
  cardos/tests/TerminalLinkTest.cpp
  cardsim/tests/AtmelCryptoTest.cpp
  cardsim/tests/AvrCrossCheckTest.cpp
  cardsim/tests/P5CxChipTest.cpp
  cardsim/tests/P5CxCoprocessorTest.cpp
  cardsim/tests/SimulatedCardTest.cpp
  cardsim/tests/TheseusCipherGoldTest.cpp
  compiler/back/tests/BinaryOutputTest.cpp
  compiler/back/tests/EepromWriteCommandsTest.cpp
  compiler/back/tests/ExecutableTest.cpp
  compiler/back/tests/ImageWriterTest.cpp
  compiler/back/tests/LibraryLinkTest.cpp
  compiler/front/tests/CardFileSectionTest.cpp
  compiler/front/tests/CardImageTest.cpp
  compiler/front/tests/DataTypeTest.cpp
  compiler/front/tests/DrevlinQuellaroTest.cpp
  compiler/front/tests/ExamplesTest.cpp
  compiler/front/tests/ExpressionTest.cpp
  compiler/front/tests/FileStatementTest.cpp
  compiler/front/tests/LumetCardImageTest.cpp
  compiler/front/tests/StatementTest.cpp
  compiler/front/tests/StringFunctionTest.cpp
  compiler/front/tests/SymbolTableTest.cpp
  compiler/front/tests/TerminalImageTest.cpp
  compiler/front/tests/VariableTest.cpp
  crypto/tests/RsaTest.cpp
  cryptolib/tests/SymmetricLibraryTest.cpp
  debugwindows/tests/ProgramWindowsTest.cpp
  devenv/tests/CompilerOutputTest.cpp
  devenv/tests/DebuggerProcessesTest.cpp
  devenv/tests/EditorTest.cpp
  devenv/tests/ExampleProjectsTest.cpp
  devenv/tests/QtPrinting.cpp
  machine/tests/CardFileCommandTest.cpp
  machine/tests/CardTrafficLogTest.cpp
  machine/tests/DebugFileReaderTest.cpp
  machine/tests/FileCallsTest.cpp
  machine/tests/ImageFileMachineTest.cpp
  machine/tests/MiscMathLibraryTest.cpp
  machine/tests/ProcessorCardInterfaceTest.cpp
  machine/tests/ProgramOutputTest.cpp
  machine/tests/QuellaroProcessTest.cpp
  machine/tests/QuellaroSerialReaderTest.cpp
  machine/tests/RunTimeEnvironmentTest.cpp
  machine/tests/SelvandorInterfaceTest.cpp
  machine/tests/TerminalCallsTest.cpp
  oldrunner/tests/CardFileTest.cpp
  oldrunner/tests/Ec160Test.cpp
  oldrunner/tests/FileTest.cpp
  oldrunner/tests/KeyFileTest.cpp
  oldrunner/tests/ProtocolTest.cpp
  oldrunner/tests/SerialReaderTest.cpp
  oldrunner/tests/SocketReaderTest.cpp
  oldrunner/tests/StringArrayTest.cpp
  projects/tests/IniFileTest.cpp
  projects/tests/SvDevEnvironmentTest.cpp
  projectwidgets/tests/CardTypeWidgetTest.cpp
  projectwidgets/tests/EditWidgetsTest.cpp
)

function(vq_unity_test_program target)
  if(NOT VQ_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VQ_UNITY_BATCH_SIZE})
  # GCC takes an included source for a header and warns that a fixture class in its anonymous
  # namespace is the base of a test class outside it; each source is still compiled only once.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(relative IN_LIST VQ_UNITY_SEPARATE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
