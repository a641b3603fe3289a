#pragma once
#include <memory>

#include <QImage>
#include <QRect>

#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"

class CConfigDlg;
class CPreviewWorker;
class CVornManager;
class IConfigOwner;
namespace ui {
class Dc;
}

// The base of every page of the set-up dialog. How a page plugs in:
//
//  1. Derive from CConfigPage, passing the page's template number, and give
//     its controls in Template() (positions in page coordinates, texts by
//     string number); the base builds them in ArrangeControls.
//  2. Override OnInitDialog: call CConfigPage::OnInitDialog first (it moves
//     the page to its rectangle and builds and labels the controls), then
//     fetch the engine objects (GetOwner() and its getters), load the working
//     copy, fill the controls and wire the handlers; return SetReady(). A
//     page that cannot work returns false without SetReady: the dialog then
//     treats it as failed.
//  3. Every edit handler ends with SetModified(). Override Activate and
//     Deactivate to move the working copy into and out of the controls
//     (calling the base at the end of Activate and at the start of
//     Deactivate), Apply to write the working copy into the engine (nothing
//     unless IsModified()) and CancelChanges to undo live changes.
//  4. A page with a live picture overrides HasPreview, DrawPreview (worker
//     thread: the picture of the selected channel, drawn from the engine and
//     from a copy of the page's values, never from a widget),
//     PreviewPeriod and PreviewOrigin. Activate starts the worker,
//     Deactivate and DestroyWindow stop it; the base paints the last picture.
//  5. Add the page's factory to ConfigPages.cpp at its tab.
//
// Pages start hidden. Enter and Escape inside a page do nothing (OnOK and
// OnCancel are empty) unless a page asks for the dialog's own behaviour.
class CConfigPage : public ui::Dialog {
    Q_OBJECT
public:
    // The message a preview worker posts when a picture is ready.
    static constexpr unsigned kPreviewReady = ui::kWmUser + 0x2C0;

    explicit CConfigPage(int templateId);
    ~CConfigPage() override;

    int TemplateId() const { return m_nTemplateId; }

    // Keeps the container and the rectangle (in the container's client
    // coordinates), takes the owner from the container and creates the page
    // as a hidden child window of it, then runs OnInitDialog. The result of
    // OnInitDialog.
    virtual bool Create(int x, int y, int width, int height, CConfigDlg* container);
    // See the class comment. The base: ArrangeControls(true); true.
    virtual bool OnInitDialog();
    // Moves the page to its rectangle and builds, places and labels its
    // controls from Template() (first call only).
    virtual void ArrangeControls(bool initial);
    bool IsReady() const { return m_bReady; }
    // Puts the working copy into the controls, starts the preview, shows.
    virtual void Activate();
    // Stops the preview, keeps the edits in the working copy, hides.
    virtual void Deactivate();
    // Only while the page is visible: sets the modified flag and enables the
    // container's Apply.
    void SetModified();
    bool IsModified() const { return m_bModified; }
    // Writes the working copy into the engine when modified (nothing here).
    virtual void Apply() {}
    // Undoes what the page changed live (nothing here).
    virtual void CancelChanges() {}
    // Stops the preview and destroys the page's window.
    virtual void DestroyWindow();
    // The data exchange of the page's controls (true: controls to values);
    // false when a value is refused. Nothing here.
    virtual bool UpdateData(bool /*save*/) { return true; }

    CConfigDlg* GetContainer() const { return m_pContainer; }
    IConfigOwner* GetOwner() const;
    CVornManager* GetOwnerManager() const;
    const QRect& PageRect() const { return m_rcPage; }

    // The preview (null on pages without one).
    CPreviewWorker* Preview() const { return m_pPreview.get(); }
    const QImage& PreviewPicture() const { return m_preview; }

protected:
    virtual ui::DialogTemplate Template() const = 0;
    // Sets the ready flag; returns true.
    bool SetReady();
    void ClearModified() { m_bModified = false; }

    // The live preview: see the class comment.
    virtual bool HasPreview() const { return false; }
    virtual void DrawPreview(ui::Dc& /*dc*/) {}
    virtual int PreviewPeriod() const { return 60; }
    virtual QPoint PreviewOrigin() const { return {0, 0}; }
    void StartPreview();
    void StopPreview();

    // OnOK and OnCancel of the page: nothing unless overridden.
    virtual void OnOK() {}
    virtual void OnCancel() {}

    void paintEvent(QPaintEvent* event) override;

private:
    void OnPreviewReady();

    int m_nTemplateId;
    CConfigDlg* m_pContainer = nullptr;
    QRect m_rcPage;
    bool m_bReady = false;
    bool m_bModified = false;
    bool m_bBuilt = false;
    std::unique_ptr<CPreviewWorker> m_pPreview;
    QImage m_preview;
};
