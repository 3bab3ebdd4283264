# shellcheck shell=bash
# Sourced as root inside the journey's private session (scripts/private-session.sh --root-setup):
# the development service on the dev build's fixed ports, in the session's own network
# namespace, with the dev build's trusted authority and manifest key and a state of its own.
state=/tmp/journey-service
mkdir -m 0700 "$state"
cp "$VT_TRUST_STATE/ca.pem" "$VT_TRUST_STATE/ca-key.pem" "$VT_TRUST_STATE/manifest-key.pem" "$state/"
"$VT_SERVICE" --seed "$VT_JOURNEY_SEED" --port 8443 --state "$state" >"$state/log" 2>&1 &
daemons+=($!)
for _ in $(seq 1 300); do
  grep -q '^https://' "$state/log" && break
  kill -0 "${daemons[-1]}" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^https://' "$state/log"; then
  echo "journey: the development service did not start:" >&2
  cat "$state/log" >&2
  exit 1
fi
