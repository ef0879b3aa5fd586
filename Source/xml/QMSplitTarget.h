// Where a split element's file goes: the path its attributes name inside the document's
// folder, with every link resolved, and refused when it would lead out of the folder.
#ifndef QM_SPLIT_TARGET_H
#define QM_SPLIT_TARGET_H

#include <filesystem>
#include <string>
#include <utility>

// The file an element writes: `folder` joined with `name`, the extension replaced by `type`.
// An empty text when the name would leave the folder.
std::string SplitTargetPath(const std::string& folder, const std::string& name, const std::string& type);

// The targets of one document's elements, resolved against its folder.
class QMSplitTargets {
   public:
    // `hasFolder` false: the document has no folder of its own (XML given as text), and no
    // element may write.
    QMSplitTargets(std::string folder, bool hasFolder) : folder_(std::move(folder)), hasFolder_(hasFolder) {}

    bool HasFolder() const { return hasFolder_; }
    // The target of an element with these attributes, every link resolved.  Throws
    // QMPlugin_Exception 13 for one that would leave the folder (a link inside it may lead
    // out), 40 for a loop of links; std::filesystem::filesystem_error for a folder that cannot be
    // resolved.
    std::string Resolve(const std::string& name, const std::string& type);

   private:
    const std::string folder_;
    const bool hasFolder_;
    std::filesystem::path base_;  // the folder resolved, found at the first element that needs it
    std::filesystem::path lastFolder_, lastResolved_;
};

#endif  // QM_SPLIT_TARGET_H
