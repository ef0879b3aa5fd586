// What every XML parse of the plug-in goes through, so that no document, stylesheet or
// entity reaches the network or makes the parser amplify entities without bound.
#ifndef QM_XML_SAFETY_H
#define QM_XML_SAFETY_H

// The options a parse asked for, made safe: never the network, never libxml2's "huge" mode
// (which switches off its guard against entity amplification).
int SafeParseOptions(int options) noexcept;

// Holds the calling thread's libxml2 defaults for entity substitution and external DTD loading
// at 0 for its scope, and restores them after: these defaults are per thread, and a thread
// whose substitution default is 1 fetches external entities even under explicit options.
class QMParserDefaultsGuard {
   public:
    QMParserDefaultsGuard() noexcept;
    ~QMParserDefaultsGuard();
    QMParserDefaultsGuard(const QMParserDefaultsGuard&) = delete;
    QMParserDefaultsGuard& operator=(const QMParserDefaultsGuard&) = delete;

   private:
    int substitute_;
    int loadExternalDtd_;
};

// Installs the process's external-entity loader: local files only, nothing with a network
// scheme.  Called once, when the XML libraries start.
void InstallSafeEntityLoader();

#endif  // QM_XML_SAFETY_H
