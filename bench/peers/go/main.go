// SPDX-License-Identifier: MIT
// The example device API written in Go with its standard library alone
// (net/http/cgi, encoding/json, os/user): the same member checks, version
// negotiation, caller level and envelopes as the application on the
// library, for the requests the benchmark sends. Built twice: with cgo,
// os/user asks the C library (NSS); without, it reads /etc/passwd and
// /etc/group itself.
package main

import (
	"bytes"
	"encoding/json"
	"io"
	"net/http"
	"net/http/cgi"
	"os"
	"os/user"
	"regexp"
	"strconv"
)

var versions = map[int]string{1: "1.3", 2: "2.0"}

const latest = "2.0"

// Name and lowest caller level; only getStatus is answered here.
var methods = map[string]int{
	"getSupportedVersions": 0, "getStatus": 0, "getConfig": 2, "setHostname": 3, "reboot": 3,
}

var refusals = map[int]string{
	2003: "The requested API version is not supported.",
	4001: "Mandatory input parameter was not found in the input.",
	4002: "The type of a provided JSON parameter was incorrect.",
}

// A number of at most five digits, as the library reads a version's major.
var major = regexp.MustCompile(`^\s*\+?(\d{1,5})`)

type apiError struct {
	Code    int    `json:"code"`
	Message string `json:"message"`
}

type status struct {
	Hostname string `json:"hostname"`
	Uptime   int    `json:"uptime"`
	Firmware string `json:"firmware"`
}

type envelope struct {
	APIVersion string    `json:"apiVersion"`
	Context    *string   `json:"context,omitempty"`
	Method     string    `json:"method"`
	Data       *status   `json:"data,omitempty"`
	Error      *apiError `json:"error,omitempty"`
}

func lookedUpLevel() int {
	u, err := user.LookupId(strconv.Itoa(os.Geteuid()))
	if err != nil {
		return 0
	}
	if u.Username == "anonymous" {
		return 1
	}
	ids, err := u.GroupIds()
	if err != nil {
		return 0
	}
	for i, name := range []string{"admin", "operator", "viewer"} {
		g, err := user.LookupGroup(name)
		if err != nil {
			continue
		}
		for _, id := range ids {
			if id == g.Gid {
				return 4 - i
			}
		}
	}
	return 0
}

// The caller's level, looked up once per call.
type caller struct {
	known bool
	level int
}

func (c *caller) get() int {
	if !c.known {
		c.level, c.known = lookedUpLevel(), true
	}
	return c.level
}

// check gives the served version and the refusal's code (0: none).
func check(item map[string]json.RawMessage) (string, int) {
	var name, version string
	raw, ok := item["method"]
	if !ok {
		return latest, 4001
	}
	if json.Unmarshal(raw, &name) != nil || raw[0] != '"' {
		return latest, 4002
	}
	raw, ok = item["apiVersion"]
	if !ok {
		return latest, 4001
	}
	if json.Unmarshal(raw, &version) != nil || raw[0] != '"' {
		return latest, 4002
	}
	m := major.FindStringSubmatch(version)
	if m == nil {
		return latest, 2003
	}
	if raw, ok = item["context"]; ok && raw[0] != '"' {
		return latest, 4002
	}
	if raw, ok = item["params"]; ok && raw[0] != '{' && raw[0] != '[' {
		return latest, 4002
	}
	n, _ := strconv.Atoi(m[1])
	if n == 0 {
		return latest, 0
	}
	if v, ok := versions[n]; ok {
		return v, 0
	}
	return latest, 2003
}

func answerOne(raw json.RawMessage, c *caller) envelope {
	var item map[string]json.RawMessage
	if raw[0] != '{' || json.Unmarshal(raw, &item) != nil {
		return envelope{APIVersion: latest, Method: "unknown", Error: &apiError{4001, refusals[4001]}}
	}
	served, code := check(item)
	e := envelope{APIVersion: served, Method: "unknown"}
	if raw, ok := item["context"]; ok && raw[0] == '"' {
		var context string
		if json.Unmarshal(raw, &context) == nil {
			e.Context = &context
		}
	}
	var name string
	if raw, ok := item["method"]; ok && json.Unmarshal(raw, &name) == nil && raw[0] == '"' {
		e.Method = name
	}
	level, known := methods[name]
	switch {
	case code != 0:
		e.Error = &apiError{code, refusals[code]}
	case !known:
		e.Error = &apiError{2004, "Method not supported."}
	case level > c.get():
		e.Error = &apiError{2001, "Access forbidden."}
	case name == "getStatus":
		e.Data = &status{"qv-device", 4711, "1.4.2"}
	default:
		e.Error = &apiError{8002, "Generic error."}
	}
	return e
}

func serve(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodPost {
		w.WriteHeader(http.StatusMethodNotAllowed)
		return
	}
	body, err := io.ReadAll(r.Body)
	if err != nil {
		w.WriteHeader(http.StatusInternalServerError)
		return
	}
	var c caller
	var answer interface{}
	body = bytes.TrimLeft(body, " \t\r\n")
	if len(body) == 0 {
		w.WriteHeader(http.StatusBadRequest)
		return
	}
	if body[0] == '[' {
		var batch []json.RawMessage
		if json.Unmarshal(body, &batch) != nil {
			w.WriteHeader(http.StatusBadRequest)
			return
		}
		answers := make([]envelope, len(batch))
		for i, raw := range batch {
			answers[i] = answerOne(raw, &c)
		}
		answer = answers
	} else {
		answer = answerOne(body, &c)
	}
	text, err := json.Marshal(answer)
	if err != nil {
		w.WriteHeader(http.StatusInternalServerError)
		return
	}
	w.Header().Set("Content-Type", "application/json")
	w.WriteHeader(http.StatusOK)
	w.Write(append(text, '\r', '\n'))
}

func main() {
	if cgi.Serve(http.HandlerFunc(serve)) != nil {
		os.Exit(1)
	}
}
