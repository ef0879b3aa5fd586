// Every external function of the plug-in, in the order the host receives them.
#include "QMFunctionTable.h"

#include "QMBackgroundTaskFunctions.h"
#include "QMCipherFunctions.h"
#include "QMContainerFunctions.h"
#include "QMDigestFunctions.h"
#include "QMFTPFunctions.h"
#include "QMFileFunctions.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMHTTPFunctions.h"
#include "QMHostFunctions.h"
#include "QMImageFunctions.h"
#include "QMInfoFunctions.h"
#include "QMJSONFunctions.h"
#include "QMMailFunctions.h"
#include "QMPDFFunctions.h"
#include "QMRSAFunctions.h"
#include "QMTextFileFunctions.h"
#include "QMTextFunctions.h"
#include "QMValueFunctions.h"
#include "QMXMLFunctions.h"
#include "QMXPathFunctions.h"
#include "QMXSLTFunctions.h"
#include "QMZipFunctions.h"

namespace {

// The functions Linux has no way to provide: they stay registered and answer error 3.
constexpr fmx::ExternalFunction kDesktopOnly = QM_FunctionUnavailable;

// A row's id and name come from one word, so that they can never disagree.
#define QM_ROW(name) FunctionId::name, #name

}  // namespace

// One row a line, however long, so that each function reads and changes on its own.
// clang-format off
const std::array<QMFunctionEntry, kFunctionCount> kFunctionTable = {{
    {QM_ROW(QM_Version), "QM_Version", 0, 0, QMVisibility::kShown, FramedClearOnly<QM_Version>},
    {QM_ROW(QM_VersionAutoUpdate), "QM_VersionAutoUpdate", 0, 0, QMVisibility::kShown, FramedClearOnly<QM_Version>},
    {QM_ROW(QM_VersionPro), "QM_VersionPro", 0, 0, QMVisibility::kShown, FramedClearOnly<QM_Version>},
    {QM_ROW(QM_GetLastError), "QM_GetLastError", 0, 0, QMVisibility::kShown, FramedReadOnly<QM_GetLastError>},
    {QM_ROW(QM_GetLastDDLError), "QM_GetLastDDLError", 0, 0, QMVisibility::kShown, FramedReadOnly<QM_GetLastError>},
    {QM_ROW(QM_ClipboardGetText), "QM_ClipboardGetText ( format )", 1, 1, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_ClipboardSetText), "QM_ClipboardSetText ( text ; format )", 2, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_ClipboardGetFile), "QM_ClipboardGetFile ( format { ; fileName } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_ClipboardSetFile), "QM_ClipboardSetFile ( fileData ; format )", 2, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_OpenURL), "QM_OpenURL ( url )", 1, 1, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_PreferenceSet), "QM_PreferenceSet ( key ; value { ; domain } )", 2, 3, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_PreferenceGet), "QM_PreferenceGet ( key { ; domain } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_PreferenceDelete), "QM_PreferenceDelete ( key { ; domain } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_ScriptExecute), "QM_ScriptExecute ( scriptName { ; fileName ; parameter ; scriptControl } )", 1, 4, QMVisibility::kShown, kDesktopOnly},
    {QM_ROW(QM_EvaluateJavaScript), "QM_EvaluateJavaScript ( javaScript )", 1, 1, QMVisibility::kShown, Framed<QM_EvaluateJavaScript>},
    {QM_ROW(QM_GetSystemDrive), "QM_GetSystemDrive", 0, 0, QMVisibility::kShown, kDesktopOnly},
    {QM_ROW(QM_ClipboardFormats), "QM_ClipboardFormats", 0, 0, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_FileSelectDialog), "QM_FileSelectDialog ( prompt { ; inFolderPath } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_FolderSelectDialog), "QM_FolderSelectDialog ( prompt { ; inFolderPath } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_FileSaveDialog), "QM_FileSaveDialog ( prompt { ; fileName ; inFolder } )", 1, 3, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_DialogDisplay), "QM_DialogDisplay ( title ; message ; defaultButton { ; cancelButton ; alternateButton } )", 3, 5, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_FileOpen), "QM_FileOpen ( path )", 1, 1, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_DialogProgress), "QM_DialogProgress ( title ; description { ; maximum } )", 2, 3, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_DialogProgressUpdate), "QM_DialogProgressUpdate ( number { ; description } )", 1, 2, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_FolderCreate), "QM_FolderCreate ( path )", 1, 1, QMVisibility::kShown, Framed<QM_FolderCreate>},
    {QM_ROW(QM_FileDelete), "QM_FileDelete ( path )", 1, 1, QMVisibility::kShown, Framed<QM_FileDelete>},
    {QM_ROW(QM_FileExists), "QM_FileExists ( path )", 1, 1, QMVisibility::kShown, Framed<QM_FileExists>},
    {QM_ROW(QM_FileSize), "QM_FileSize ( path )", 1, 1, QMVisibility::kShown, Framed<QM_FileSize>},
    {QM_ROW(QM_FileModificationTimestamp), "QM_FileModificationTimestamp ( path )", 1, 1, QMVisibility::kShown, Framed<QM_FileModificationTimestamp>},
    {QM_ROW(QM_FileReadText), "QM_FileReadText ( pathOrContainer { ; start ; to ; eolChar } )", 1, 4, QMVisibility::kShown, Framed<QM_FileReadText>},
    {QM_ROW(QM_FileWriteText), "QM_FileWriteText ( pathOrContainer ; text { ; appendBoolean } )", 2, 3, QMVisibility::kShown, Framed<QM_FileWriteText>},
    {QM_ROW(QM_XMLStripInvalidCharacters), "QM_XMLStripInvalidCharacters ( path ; { resultFilePath } )", 1, 2, QMVisibility::kShown, Framed<QM_XMLStripInvalidCharacters>},
    {QM_ROW(QM_ExportFieldContents), "QM_ExportFieldContents ( field { ; outputPath } )", 1, 2, QMVisibility::kShown, Framed<QM_ExportFieldContents>},
    {QM_ROW(QM_FileImport), "QM_FileImport ( filePath { ; compressBoolean } )", 1, 2, QMVisibility::kShown, Framed<QM_FileImport>},
    {QM_ROW(QM_FilePatternCount), "QM_FilePatternCount ( path ; searchText )", 2, 2, QMVisibility::kShown, Framed<QM_FilePatternCount>},
    {QM_ROW(QM_FileReplaceText), "QM_FileReplaceText ( pathOrContainer ; expression ; replaceString { ; options } )", 3, 4, QMVisibility::kShown, Framed<QM_FileReplaceText>},
    {QM_ROW(QM_FileMove), "QM_FileMove ( fromFilePath ; toFilePath {; replaceDestinationFile } )", 2, 3, QMVisibility::kShown, Framed<QM_FileMove>},
    {QM_ROW(QM_FileCopy), "QM_FileCopy ( fromFilePath ; toFilePath {; replaceDestinationFile } )", 2, 3, QMVisibility::kShown, Framed<QM_FileCopy>},
    {QM_ROW(QM_FileListFolder), "QM_FileListFolder ( path { ; type ; includeSubdirBoolean ; useFullPathBoolean ; includeHiddenBoolean } )", 1, 5, QMVisibility::kShown, Framed<QM_FileListFolder>},
    {QM_ROW(QM_FileTypeAll), "QM_FileTypeAll", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_FileTypeFile), "QM_FileTypeFile", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_FileTypeFolder), "QM_FileTypeFolder", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_XSLT_Apply), "QM_XSLT_Apply ( xmlFilePath ; xsltText ; outputFilePath {; scriptName ; databaseName ; [xsltText ; outputPath] ; ... } )", 3, -1, QMVisibility::kShown, Framed<QM_XSLT_Apply>},
    {QM_ROW(QM_XSLT_ApplyInMemory), "QM_XSLT_ApplyInMemory ( xmlText ; xsltText )", 2, 2, QMVisibility::kShown, Framed<QM_XSLT_Apply>},
    {QM_ROW(QM_XPath), "QM_XPath ( xmlText ; xpathText { ; namespaceListText ; asTextBoolean } )", 2, 4, QMVisibility::kShown, Framed<QM_XPath>},
    {QM_ROW(QM_XPathAll), "QM_XPathAll ( xmlText ; xpathText { ; namespaceListText } )", 2, 3, QMVisibility::kShown, Framed<QM_XPath>},
    {QM_ROW(QM_XMLStripNodes), "QM_XMLStripNodes ( inputFilePath ; outputFilePath ; nodeNames )", 3, 3, QMVisibility::kShown, Framed<QM_XMLStripNodes>},
    {QM_ROW(QM_XMLParse), "QM_XMLParse ( pathOrXMLText )", 1, 1, QMVisibility::kShown, Framed<QM_XMLParse>},
    {QM_ROW(QM_SplitQMFileNodes), "QM_SplitQMFileNodes ( path )", 1, 1, QMVisibility::kHidden, Framed<QM_SplitQMFileNodes>},
    {QM_ROW(QM_XMLValidate), "QM_XMLValidate ( xmlText ; schemaText )", 2, 2, QMVisibility::kShown, Framed<QM_XMLValidate>},
    {QM_ROW(QM_XMLCanonical), "QM_XMLCanonical ( xmlText )", 1, 1, QMVisibility::kShown, Framed<QM_XMLCanonical>},
    {QM_ROW(QM_XMLTidy), "QM_XMLTidy ( xml )", 1, 1, QMVisibility::kShown, Framed<QM_XMLTidy>},
    {QM_ROW(QM_TextExtractWords), "QM_TextExtractWords ( text { ; wordPrefix } )", 1, 2, QMVisibility::kShown, Framed<QM_TextExtractWords>},
    {QM_ROW(QM_ButtonOK), "QM_ButtonOK", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ButtonCancel), "QM_ButtonCancel", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ButtonAlternate), "QM_ButtonAlternate", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ExecuteSystemCommand), "QM_ExecuteSystemCommand ( command { ; timeout ; executeUsingShell } )", 1, 3, QMVisibility::kShown, Framed<QM_ExecuteSystemCommand>},
    {QM_ROW(QM_FileMakerSQL), "QM_FileMakerSQL ( sqlStatement { ; columnSeparator ; rowSeparator ; databaseName ; asText ; outputPath } )", 1, 6, QMVisibility::kShown, Framed<QM_FileMakerSQL>},
    {QM_ROW(QM_ContainerIsCompressed), "QM_ContainerIsCompressed ( containerField )", 1, 1, QMVisibility::kShown, Framed<QM_ContainerIsCompressed>},
    {QM_ROW(QM_ContainerCompress), "QM_ContainerCompress ( data { ; fileName } )", 1, 2, QMVisibility::kShown, Framed<QM_ContainerCompress>},
    {QM_ROW(QM_ContainerUncompress), "QM_ContainerUncompress ( gzip_data { ; fileName } )", 1, 2, QMVisibility::kShown, Framed<QM_ContainerUncompress>},
    {QM_ROW(QM_ContainerListTypes), "QM_ContainerListTypes ( container )", 1, 1, QMVisibility::kShown, Framed<QM_ContainerListTypes>},
    {QM_ROW(QM_ContainerGetType), "QM_ContainerGetType ( container ; type )", 2, 2, QMVisibility::kShown, Framed<QM_ContainerGetType>},
    {QM_ROW(QM_Gzip), "QM_Gzip ( data { ; fileName } )", 1, 2, QMVisibility::kShown, Framed<QM_Gzip>},
    {QM_ROW(QM_UnGzip), "QM_UnGzip ( gzip_data { ; fileName } )", 1, 2, QMVisibility::kShown, Framed<QM_UnGzip>},
    {QM_ROW(QM_JSON_ArraySize), "QM_JSON_ArraySize ( json { ; path } )", 1, 2, QMVisibility::kShown, Framed<QM_JSON_ArraySize>},
    {QM_ROW(QM_JSON_jq), "QM_JSON_jq ( json ; filter { ; options } )", 2, 3, QMVisibility::kShown, Framed<QM_JSON_jq>},
    {QM_ROW(QM_HTTP_GET), "QM_HTTP_GET ( url { ; fileName ; userName ; password } )", 1, 4, QMVisibility::kShown, Framed<QM_HTTP_GET>},
    {QM_ROW(QM_HTTP_GETFile), "QM_HTTP_GETFile ( url ; path { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_HTTP_GETFile>},
    {QM_ROW(QM_Unzip_Deprecated), "QM_Unzip_Deprecated ( archiveFilePath { ; outputFolderPath } )", 1, 2, QMVisibility::kShown, Framed<QM_Unzip>},
    {QM_ROW(QM_Unzip), "QM_Unzip ( archiveFilePath { ; outputFolderPath } )", 1, 2, QMVisibility::kShown, Framed<QM_Unzip>},
    {QM_ROW(QM_Zip), "QM_Zip ( filePathList { ; archiveFilePath } )", 1, 2, QMVisibility::kShown, Framed<QM_Zip>},
    {QM_ROW(QM_SetTextEncoding), "QM_SetTextEncoding ( { encoding } )", 0, 1, QMVisibility::kShown, Framed<QM_SetTextEncoding>},
    {QM_ROW(QM_JPEGRecompress), "QM_JPEGRecompress ( jpeg { ; compressionLevel ; scale } )", 1, 3, QMVisibility::kShown, Framed<QM_JPEGRecompress>},
    {QM_ROW(QM_ContainerConvertImage), "QM_ContainerConvertImage ( image {; imageFormat } )", 1, 2, QMVisibility::kShown, Framed<QM_ContainerConvertImage>},
    {QM_ROW(QM_VariableSet), "QM_VariableSet ( name ; { value } )", 2, 2, QMVisibility::kShown, Framed<QM_VariableSet>},
    {QM_ROW(QM_VariableGet), "QM_VariableGet ( name )", 1, 1, QMVisibility::kShown, Framed<QM_VariableSet>},
    {QM_ROW(QM_StackPush), "QM_StackPush ( name ; value )", 2, 2, QMVisibility::kShown, Framed<QM_StackPush>},
    {QM_ROW(QM_StackPop), "QM_StackPop ( name )", 1, 1, QMVisibility::kShown, Framed<QM_StackPush>},
    {QM_ROW(QM_StackCount), "QM_StackCount ( name )", 1, 1, QMVisibility::kShown, Framed<QM_StackPush>},
    {QM_ROW(QM_StackDelete), "QM_StackDelete ( name )", 1, 1, QMVisibility::kShown, Framed<QM_StackPush>},
    {QM_ROW(QM_EncryptAES), "QM_EncryptAES ( key ; text )", 2, 2, QMVisibility::kShown, Framed<QM_EncryptAES>},
    {QM_ROW(QM_DecryptAES), "QM_DecryptAES ( key ; text )", 2, 2, QMVisibility::kShown, Framed<QM_DecryptAES>},
    {QM_ROW(QM_SignatureGenerateRSA), "QM_SignatureGenerateRSA ( data ; privateKey { ; privateKeyPassword ; algorithm ; fileNameWithExtension } )", 2, 5, QMVisibility::kShown, Framed<QM_SignatureGenerateRSA>},
    {QM_ROW(QM_SignatureVerifyRSA), "QM_SignatureVerifyRSA ( data ; publicKey ; signature { ; algorithm } )", 3, 4, QMVisibility::kShown, Framed<QM_SignatureVerifyRSA>},
    {QM_ROW(QM_CipherEncrypt), "QM_CipherEncrypt ( cipher ; data ; key ; iv { ; paddingBoolean ; fileNameWithExtension } )", 3, 6, QMVisibility::kShown, Framed<QM_CipherEncryptDecrypt>},
    {QM_ROW(QM_CipherDecrypt), "QM_CipherDecrypt ( cipher ; encryptedData ; key ; iv { ; paddingBoolean ; fileNameWithExtension } )", 3, 6, QMVisibility::kShown, Framed<QM_CipherEncryptDecrypt>},
    {QM_ROW(QM_EncryptWithKey), "QM_EncryptWithKey ( text ; keyText )", 2, 2, QMVisibility::kShown, Framed<QM_EncryptWithKey>},
    {QM_ROW(QM_DecryptWithKey), "QM_DecryptWithKey ( encryptedText ; keyText )", 2, 2, QMVisibility::kShown, Framed<QM_DecryptWithKey>},
    {QM_ROW(QM_CreateKeyPair), "QM_CreateKeyPair", 0, 0, QMVisibility::kShown, Framed<QM_CreateKeyPair>},
    {QM_ROW(QM_GetPublicKey), "QM_GetPublicKey ( privateKey )", 1, 1, QMVisibility::kShown, Framed<QM_GetPublicKey>},
    {QM_ROW(QM_HTTP_POST), "QM_HTTP_POST ( url ; parameters { ; userName ; password ; fileName } )", 2, 5, QMVisibility::kShown, Framed<QM_HTTP_POST>},
    {QM_ROW(QM_HTTP_DELETE), "QM_HTTP_DELETE ( url { ; userName ; password } )", 1, 3, QMVisibility::kShown, Framed<QM_HTTP_DELETE>},
    {QM_ROW(QM_HTTP_PUTFile), "QM_HTTP_PUTFile ( url ; path { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_HTTP_POST>},
    {QM_ROW(QM_HTTP_PUTData), "QM_HTTP_PUTData ( url ; data { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_HTTP_POST>},
    {QM_ROW(QM_HTTP_ResponseCode), "QM_HTTP_ResponseCode", 0, 0, QMVisibility::kShown, Framed<QM_HTTP_ResponseCode>},
    {QM_ROW(QM_HTTP_ResponseHeaders), "QM_HTTP_ResponseHeaders ( { header } )", 0, 1, QMVisibility::kShown, Framed<QM_HTTP_ResponseHeaders>},
    {QM_ROW(QM_HTTP_SetCustomHeader), "QM_HTTP_SetCustomHeader ( { header ; value } )", 0, 2, QMVisibility::kShown, Framed<QM_HTTP_SetCustomHeader>},
    {QM_ROW(QM_HTTP_SetProxy), "QM_HTTP_SetProxy ( proxy { ; port ; userName ; password } )", 1, 4, QMVisibility::kShown, Framed<QM_HTTP_SetProxy>},
    {QM_ROW(QM_CurlSetOption), "QM_CurlSetOption ( { option ; value } )", 0, 2, QMVisibility::kShown, Framed<QM_CurlSetOption>},
    {QM_ROW(QM_CurlTrace), "QM_CurlTrace", 0, 0, QMVisibility::kShown, FramedReadOnly<QM_CurlTrace>},
    {QM_ROW(QM_FTP_Delete), "QM_FTP_Delete ( url { ; userName ; password } )", 1, 3, QMVisibility::kShown, Framed<QM_FTP_Delete>},
    {QM_ROW(QM_HTTP_PATCH), "QM_HTTP_PATCH ( url ; parameters { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_HTTP_POST>},
    {QM_ROW(QM_MessageDigest), "QM_MessageDigest ( text { ; algorithm ; encoding } )", 1, 3, QMVisibility::kShown, Framed<QM_MessageDigest>},
    {QM_ROW(QM_MessageDigestAlgorithmMD5), "QM_MessageDigestAlgorithmMD5", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA256), "QM_MessageDigestAlgorithmSHA256", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmMDC2), "QM_MessageDigestAlgorithmMDC2", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA), "QM_MessageDigestAlgorithmSHA", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA1), "QM_MessageDigestAlgorithmSHA1", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA224), "QM_MessageDigestAlgorithmSHA224", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA384), "QM_MessageDigestAlgorithmSHA384", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_MessageDigestAlgorithmSHA512), "QM_MessageDigestAlgorithmSHA512", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_DebugInformation), "QM_DebugInformation", 0, 0, QMVisibility::kShown, Framed<QM_DebugInformation>},
    {QM_ROW(QM_EncodingHex), "QM_EncodingHex", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_EncodingBase64), "QM_EncodingBase64", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_TimeCurrentMilliseconds), "QM_TimeCurrentMilliseconds", 0, 0, QMVisibility::kShown, Framed<QM_TimeCurrentMilliseconds>},
    {QM_ROW(QM_TimeUTCMilliseconds), "QM_TimeUTCMilliseconds", 0, 0, QMVisibility::kShown, Framed<QM_TimeCurrentMilliseconds>},
    {QM_ROW(QM_TimeZoneOffset), "QM_TimeZoneOffset", 0, 0, QMVisibility::kShown, Framed<QM_TimeCurrentMilliseconds>},
    {QM_ROW(QM_ValuesUnique), "QM_ValuesUnique ( listOfValues { ; caseSensitiveBoolean } )", 1, 2, QMVisibility::kShown, Framed<QM_ValuesUnique>},
    {QM_ROW(QM_ValuesFilterOut), "QM_ValuesFilterOut ( textToFilter ; filterValues { ; caseSensitiveBoolean } )", 2, 3, QMVisibility::kShown, Framed<QM_ValuesFilterOut>},
    {QM_ROW(QM_ValuesContainsDuplicates), "QM_ValuesContainsDuplicates ( listOfValues  { ; caseSensitiveBoolean } )", 1, 2, QMVisibility::kShown, Framed<QM_ValuesContainsDuplicates>},
    {QM_ROW(QM_ValuesSort), "QM_ValuesSort ( listOfValues { ; ascendingBoolean ; type } )", 1, 3, QMVisibility::kShown, Framed<QM_ValuesSort>},
    {QM_ROW(QM_ValuesTimesDuplicated), "QM_ValuesTimesDuplicated ( listOfValues ; numberOfTimes )", 2, 2, QMVisibility::kShown, Framed<QM_ValuesTimesDuplicated>},
    {QM_ROW(QM_ValuesTrim), "QM_ValuesTrim ( listOfValues )", 1, 1, QMVisibility::kShown, Framed<QM_ValuesTrim>},
    {QM_ROW(QM_FTP_Upload), "QM_FTP_Upload ( url ; data { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_FTP_Upload>},
    {QM_ROW(QM_FTP_UploadFile), "QM_FTP_UploadFile ( url ; pathToFile { ; userName ; password } )", 2, 4, QMVisibility::kShown, Framed<QM_FTP_Upload>},
    {QM_ROW(QM_CurlGetInfo), "QM_CurlGetInfo ( getInfoOption )", 1, 1, QMVisibility::kShown, Framed<QM_CurlGetInfo>},
    {QM_ROW(QM_Notification), "QM_Notification ( title ; message {; fmpURL } )", 2, 3, QMVisibility::kHidden, kDesktopOnly},
    {QM_ROW(QM_BackgroundTaskAdd), "QM_BackgroundTaskAdd ( request_method ; when ; interval ; sql ; sql_file ; url ; post_args {; username ; password } )", 7, 9, QMVisibility::kShown, Framed<QM_BackgroundTaskAdd>},
    {QM_ROW(QM_BackgroundTaskList), "QM_BackgroundTaskList", 0, 0, QMVisibility::kShown, Framed<QM_BackgroundTaskList>},
    {QM_ROW(QM_SMTPServer), "QM_SMTPServer ( server { ; port ; userName ; password ; keepOpen } )", 1, 5, QMVisibility::kShown, Framed<QM_SMTPServer>},
    {QM_ROW(QM_SMTPSend), "QM_SMTPSend ( from ; to ; subject ; text { ; cc ; bcc ; replyTo ; html ; attachments } )", 4, 9, QMVisibility::kShown, Framed<QM_SMTPSend>},
    {QM_ROW(QM_SMTPAddAttachment), "QM_SMTPAddAttachment ( { attachment ; contentType } )", 0, 2, QMVisibility::kShown, Framed<QM_SMTPAddAttachment>},
    {QM_ROW(QM_SMTPSetHeader), "QM_SMTPSetHeader ( { header ; value } )", 0, 2, QMVisibility::kShown, Framed<QM_HTTP_SetCustomHeader>},
    {QM_ROW(QM_ArraySetFromValueList), "QM_ArraySetFromValueList ( valueList { ; retainEmptyBoolean } )", 1, 2, QMVisibility::kShown, Framed<QM_ArraySetFromValueList>},
    {QM_ROW(QM_ArrayGetSize), "QM_ArrayGetSize ( array )", 1, 1, QMVisibility::kShown, Framed<QM_ArrayGetSize>},
    {QM_ROW(QM_ArrayGetValue), "QM_ArrayGetValue ( array ; valueNumber )", 2, 2, QMVisibility::kShown, Framed<QM_ArrayGetValue>},
    {QM_ROW(QM_ArrayDelete), "QM_ArrayDelete ( array )", 1, 1, QMVisibility::kShown, Framed<QM_ArrayDelete>},
    {QM_ROW(QM_ArrayFind), "QM_ArrayFind ( array ; value )", 2, 2, QMVisibility::kShown, Framed<QM_ArrayFind>},
    {QM_ROW(QM_ArrayChangeValue), "QM_ArrayChangeValue ( array ; valueNumber ; newValue )", 3, 3, QMVisibility::kShown, Framed<QM_ArrayChangeValue>},
    {QM_ROW(QM_ConvertContainer), "QM_ConvertContainer ( field { ; type } )", 1, 4, QMVisibility::kShown, Framed<QM_ConvertContainer>},
    {QM_ROW(QM_PDFAppend), "QM_PDFAppend ( pdfPathOrContainer ; appendPathOrContainer { ; destinationPath } )", 2, 3, QMVisibility::kShown, Framed<QM_PDFAppend>},
    {QM_ROW(QM_PDFPageCount), "QM_PDFPageCount ( pdfPathOrContainer )", 1, 1, QMVisibility::kShown, Framed<QM_PDFPageCount>},
    {QM_ROW(QM_PDFGetPages), "QM_PDFGetPages ( pdfPathOrContainer ; newPDFPath ; fromPageNum { ; toPageNum } )", 3, 4, QMVisibility::kShown, Framed<QM_PDFGetPages>},
    {QM_ROW(QM_ScriptStepInstall), "QM_ScriptStepInstall ( name ; definitionXML ; id ; description ; calculation )", 5, 5, QMVisibility::kScriptStep, Framed<QM_ScriptStepInstall>},
    {QM_ROW(QM_ScriptStepRemove), "QM_ScriptStepRemove ( scriptStepId )", 1, 1, QMVisibility::kScriptStep, Framed<QM_ScriptStepRemove>},
    {QM_ROW(QM_ScriptStepPerform), "QM_ScriptStepPerform ( scriptStepId )", 1, 1, QMVisibility::kScriptStep, Framed<QM_ScriptStepPerform>},
    {QM_ROW(QM_XOR), "QM_XOR ( text ; xorWith )", 2, 2, QMVisibility::kShown, Framed<QM_XOR>},
    {QM_ROW(QM_RegularExpression), "QM_RegularExpression ( text ; expression { ; options ; replaceString } )", 2, 4, QMVisibility::kShown, Framed<QM_RegularExpression>},
    {QM_ROW(QM_Pause), "QM_Pause ( milliseconds )", 1, 1, QMVisibility::kShown, Framed<QM_Pause>},
    {QM_ROW(QM_VectorDotProduct), "QM_VectorDotProduct ( a ; b )", 2, 2, QMVisibility::kShown, Framed<QM_VectorDotProduct>},
    {QM_ROW(QM_VectorEuclideanDistance), "QM_VectorEuclideanDistance ( a ; b )", 2, 2, QMVisibility::kShown, Framed<QM_VectorEuclideanDistance>},
    {QM_ROW(QM_GetMachineName), "QM_GetMachineName", 0, 0, QMVisibility::kShown, Framed<QM_GetMachineName>},
    {QM_ROW(QM_ScriptControlHalt), "QM_ScriptControlHalt", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ScriptControlExit), "QM_ScriptControlExit", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ScriptControlResume), "QM_ScriptControlResume", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
    {QM_ROW(QM_ScriptControlPause), "QM_ScriptControlPause", 0, 0, QMVisibility::kShown, Framed<QM_ConstantFromId>},
}};
// clang-format on

#undef QM_ROW
