#pragma once
#include <optional>
#include <string>

#include <QString>

#include "ui/Dialog.h"

namespace platform {
class ProfileFile;
}

// Control ids of the settings viewer's dialog (template 102).
inline constexpr int IDD_TABULA_DIALOG = 102;
inline constexpr int IDC_LIST_SETTINGS = 1000;
inline constexpr int IDC_STATIC_COUNT = 1001;
inline constexpr int IDC_COMBO_SECTION = 1002;

// The settings viewer: every key it knows of the recorder's settings file,
// read at the size the recorder writes it and shown in words, all of them or
// one section at a time. It never writes the file.
class CTabulaDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CTabulaDlg(QWidget* parent = nullptr);
    ~CTabulaDlg() override;

    // Every group, in the order of the file's description.
    void ListAll();
    // The filter's choice: one group, no rows for "Receiver", all for 0.
    void OnSelectSection();
    // Appends a row: the section, the key and the value.
    void AddRow(int row, const QString& section, const QString& key, const QString& value);
    // The registry's install folder, ending with '/' (tools::RegistryInstallFolder).
    static std::optional<std::string> ReadInstallPath();
    // The settings file: the install folder's "Config/DvrConfig.ini", else the
    // file chosen in the open-file dialog, else the default install folder's.
    std::string SettingsFile();

private:
    void ListGroups(const int* groups, int count);
    int m_rows = 0;
};

// The program: the dialog, run modally.
class CTabulaApp {
public:
    static int Run(int argc, char** argv);
};
