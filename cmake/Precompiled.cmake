# Precompiled headers. Every source here pulls in Qt's widget headers, most also GDAL's, and
# every test gtest and QtTest: parsing them again for each file was about half of a clean
# build, and a clean build is what CI pays for three times over. One header set per kind of
# target; targets whose definitions match share one compiled header (REUSE_FROM), since gcc
# refuses a header made under other macros (it then warns and parses the text instead).
option(VELTAN_PCH "Precompile the Qt, GDAL, standard and test headers every source uses" ON)

set(VELTAN_PCH_QT
  <QApplication> <QWidget> <QLabel> <QComboBox> <QPushButton> <QPlainTextEdit> <QAction>
  <QPainter> <QImage> <QMouseEvent> <QKeyEvent>
  <QString> <QStringList> <QFile> <QFileInfo> <QDir>)
# The rooms of the map component below the widget carry no widgets: their header set is Qt's
# core and painting part only.
set(VELTAN_PCH_QT_GUI
  <QPainter> <QImage> <QString> <QStringList> <QFile> <QFileInfo> <QDir>)
set(VELTAN_PCH_STD
  <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <string> <vector>)
set(VELTAN_PCH_GDAL <gdal_priv.h> <ogrsf_frmts.h>)
set(VELTAN_PCH_TEST <gtest/gtest.h> <QTest> <QTemporaryDir> <QScrollBar> <QWindow> <random>)

# veltan_precompile(<target> HEADERS <header>...) or veltan_precompile(<target> REUSE_FROM <t>)
function(veltan_precompile target)
  if(NOT VELTAN_PCH)
    return()
  endif()
  cmake_parse_arguments(PCH "" "REUSE_FROM" "HEADERS" ${ARGN})
  if(PCH_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${PCH_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${PCH_HEADERS})
  endif()
endfunction()
