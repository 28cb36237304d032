// window.external for the library's pages in a browser of our own (headless Chromium): the
// script object's methods, by their names, answering from a few fixture messages as the front
// object would (message nodes are XML elements, documents XML documents), so that the archive
// lists them and the message centre shows one. Every call is logged to the console; a script
// error is logged with "SNARV-SCRIPT-ERROR", which the renderer looks for. Names the script
// object does not have stay undefined, so a page that calls one fails as it would in the dialog.
(function () {
  "use strict";
  var here = document.currentScript ? String(document.currentScript.src) : String(window.location.href);
  var messagesFolder = decodeURI(here.replace(/^file:\/\//, "").replace(/[^\/]*$/, "")) + "messages/";

  window.addEventListener("error", function (event) {
    console.error("SNARV-SCRIPT-ERROR " + event.message + " at " + event.filename + ":" + event.lineno);
  });

  var xml =
    '<messages>' +
    '<message id="101" type="News" title="Snarv 4 is here" modified-timestamp="3">' +
    '<contents><content type="body" localpath="101/body.htm" width="190" height="190"/>' +
    '<content type="detail" localpath="101/detail.htm"/></contents></message>' +
    '<message id="102" type="Tip" title="Capture a scrolling window" modified-timestamp="2">' +
    '<contents><content type="body" localpath="102/body.htm" width="190" height="190"/></contents></message>' +
    '<message id="103" type="Update" title="An update is ready to install" modified-timestamp="1">' +
    '<contents><content type="body">Version 4.0.1 mends a fault in the animation recorder.</content></contents>' +
    '</message></messages>';
  var messages = new DOMParser().parseFromString(xml, "application/xml");
  var nodes = Array.prototype.slice.call(messages.getElementsByTagName("message"));
  var next = 0;

  function log(name, args) {
    var shown = [];
    for (var i = 0; i < args.length; ++i) {
      var a = args[i];
      shown.push(a && a.getAttribute ? "message " + a.getAttribute("id") : String(a));
    }
    console.log("external." + name + "(" + shown.join(", ") + ")");
  }
  function byId(id) {
    for (var i = 0; i < nodes.length; ++i) if (nodes[i].getAttribute("id") == String(id)) return nodes[i];
    return null;
  }
  function contentOf(node, type) {
    var list = node ? node.getElementsByTagName("content") : [];
    for (var i = 0; i < list.length; ++i) if (list[i].getAttribute("type") == type) return list[i];
    return null;
  }
  function documentOf(text) { return new DOMParser().parseFromString(text, "application/xml"); }

  var methods = {
    GetNextMessageID: function () { var n = nodes[next++ % nodes.length]; return n.getAttribute("id"); },
    GetNextMessage: function () { return nodes[next++ % nodes.length]; },
    GetMessage: function (id) { return byId(id); },
    GetMessageIDList: function () { return nodes.map(function (n) { return n.getAttribute("id"); }).join(";"); },
    OnMsgDisplayed: function () {},
    ShowMessagePreferenceUI: function () {},
    NotifyMessageTracking: function () {},
    HasMessageBeenTracked: function () { return false; },
    GetHighPriorityIconPath: function () { return ""; },
    ShowMessageArchive: function () {},
    CloseWindow: function () {},
    GetOptInOutStatus: function () { return "opt-in"; },
    QualifyRelativePath: function (relative) { return messagesFolder + String(relative).replace(/\\/g, "/"); },
    GetDownloadJobStatus: function () { return -1; },
    GetMessageLocalPath: function (id) {
      var node = byId(id);
      var content = contentOf(node, "body") || contentOf(node, "detail");
      return content && content.getAttribute("localpath") ? content.getAttribute("localpath") : "";
    },
    MessageDoNotDisplay: function () {},
    GetRCMessages: function () { return messages; },
    GetRCProperties: function () {
      return documentOf('<rc_datas><rc_data name="width" value="770" /><rc_data name="height" value="650" /></rc_datas>');
    },
    StartRCMoveWindow: function () {},
    CheckForUpdates: function () { return false; },
    IsXPathConditionValid: function () { return true; },
    ReplacePredefinedTokens: function (text) { return String(text); }
  };
  var external = {};
  Object.keys(methods).forEach(function (name) {
    external[name] = function () {
      log(name, arguments);
      return methods[name].apply(null, arguments);
    };
  });
  Object.defineProperty(window, "external", { value: external, configurable: true, writable: true });
})();
