// What the documents a parse reads may reach besides their own text: external entities, external
// DTD subsets, schema includes and imports, stylesheets and documents libxslt loads.  Every such
// load of the process goes through one loader, which never touches the network and never waits
// for a pipe or a device.
#ifndef QM_XML_ENTITY_LOADER_H
#define QM_XML_ENTITY_LOADER_H

enum class QMExternalLoads {
    kNone,        // nothing: XML given as text reads no file through its entities or its DTD
    kLocalFiles,  // regular files named by an absolute path or a file: URI
};

// What parses on the calling thread may load during its scope (outside every scope: nothing).
// A load refused or failed is reported as a message ("I/O warning : failed to load external
// entity ...") and noted in this scope and every scope around it.
class QMExternalLoadScope {
   public:
    explicit QMExternalLoadScope(QMExternalLoads loads) noexcept;
    ~QMExternalLoadScope();
    QMExternalLoadScope(const QMExternalLoadScope&) = delete;
    QMExternalLoadScope& operator=(const QMExternalLoadScope&) = delete;

    // Whether a load was refused or failed during the scope.
    bool Failed() const noexcept { return failed_; }

   private:
    friend void NoteFailedLoad() noexcept;
    friend QMExternalLoads CurrentExternalLoads() noexcept;
    QMExternalLoads loads_;
    QMExternalLoadScope* outer_;
    bool failed_ = false;
};

// What the calling thread's parses may load now.
QMExternalLoads CurrentExternalLoads() noexcept;
// Notes a load refused or failed in every scope open on the calling thread.
void NoteFailedLoad() noexcept;

// Installs the process's external-entity loader.  Called once, when the XML libraries start.
void InstallSafeEntityLoader();

#endif  // QM_XML_ENTITY_LOADER_H
